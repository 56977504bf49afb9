#pragma once

// What the stored files told people while a test ran, and the damaged files they kept aside.
#include "platform/system/StoreNotices.hpp"
#include "testing/Recorder.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmoor::testing {

/// Hears every line `StoreNotices` posts while it lives (not those that waited for a listener before).
class HeardStoreNotices {
public:
    HeardStoreNotices()
        : ticket_(StoreNotices::listen([lines = lines_](const std::string& line) { lines->add(line); })) {
        lines_->clear();
    }
    ~HeardStoreNotices() { StoreNotices::stopListening(ticket_); }
    HeardStoreNotices(const HeardStoreNotices&) = delete;
    HeardStoreNotices& operator=(const HeardStoreNotices&) = delete;

    std::vector<std::string> lines() const { return lines_->all(); }

private:
    std::shared_ptr<Recorder<std::string>> lines_ = std::make_shared<Recorder<std::string>>();
    std::uint64_t ticket_;
};

/// The files in `folder` kept aside as damaged, in name order.
inline std::vector<std::filesystem::path> keptAsideFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> kept;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) kept.push_back(entry.path());
    std::sort(kept.begin(), kept.end());
    return kept;
}

} // namespace quillmoor::testing
