#pragma once

// The file responses a device collects, and waiting for the answers to one request among them.

#include "protocol/messages/FileResponse.hpp"
#include "testing/Recorder.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor::testing {

using FileAnswers = Recorder<FileResponse>;

/// The `n`-th answer (from 1) to request `id`; none when it does not come within `limit`.
[[nodiscard]] inline std::optional<FileResult> nthAnswer(const FileAnswers& answers, std::uint32_t id, std::size_t n,
                                                        std::chrono::milliseconds limit) {
    std::vector<FileResult> found;
    const bool arrived = answers.waitUntil(
        [&](const std::vector<FileResponse>& all) {
            found.clear();
            for (const auto& response : all)
                if (response.requestID == id) found.push_back(response.result);
            return found.size() >= n;
        },
        limit);
    if (!arrived) return std::nullopt;
    return found[n - 1];
}

} // namespace quillmoor::testing
