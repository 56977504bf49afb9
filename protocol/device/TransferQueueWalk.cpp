// The local side of planning a copy to the Mac: what a file's attributes say, and everything below a folder.

#include "platform/base/Utf8.hpp"
#include "platform/system/LocalFiles.hpp"
#include "protocol/device/TransferQueue.hpp"

#include <algorithm>
#include <system_error>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

constexpr const char* unusableOnTheMac = "Its name cannot be used on the Mac.";

/// One folder being walked: its items in name order and how far the walk has come.
struct OpenFolder {
    std::vector<fs::directory_entry> items;
    std::size_t next = 0;
};

OpenFolder open(const fs::path& folder, std::error_code& error) {
    OpenFolder opened;
    fs::directory_iterator listing(folder, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) opened.items.push_back(*listing);
    std::sort(opened.items.begin(), opened.items.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return opened;
}

fs::path resolved(const fs::path& folder) {
    std::error_code error;
    auto real = fs::canonical(folder, error);
    return error ? folder : real;
}

} // namespace

TransferQueue::FileFacts TransferQueue::facts(const fs::path& url) {
    const auto attributes = LocalFiles::attributes(url.string());
    return {attributes.size, Date::fromUnixSeconds(attributes.modified), attributes.permissions};
}

TransferQueue::Walked TransferQueue::walk(const fs::path& folder, const Checkpoint& checkpoint) {
    const fs::path base = resolved(folder);
    Walked walked;
    std::error_code error;
    std::vector<OpenFolder> open{quillmoor::open(base, error)};
    // What a folder that cannot be read holds is not copied, and the job has to say so.
    const auto passOver = [&](const std::string& name, const std::string& why) {
        walked.passedOver.push_back(name + ": " + why);
    };
    if (error) passOver(base.filename().string(), error.message());
    std::size_t seen = 0;
    while (!open.empty()) {
        if (open.back().next == open.back().items.size()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry item = open.back().items[open.back().next++];
        if (seen++ % 256 == 0) checkpoint(walked.items.size());
        LocalItem found{item.path(), item.path().lexically_relative(base).generic_string()};
        // The Mac's names are UTF-8: such a name would arrive as another one, or as a neighbour's.
        if (!Utf8::isValid(item.path().filename().string())) {
            passOver(Utf8::repaired(found.relative), unusableOnTheMac);
            continue;
        }
        const auto type = item.symlink_status(error).type();
        if (!error && type == fs::file_type::symlink) {
            found.kind = FileEntry::Kind::symlink;
        } else if (!error && type == fs::file_type::directory) {
            found.kind = FileEntry::Kind::folder;
            open.push_back(quillmoor::open(item.path(), error));
            if (error) passOver(found.relative, error.message());
        } else if (error || type == fs::file_type::regular) {
            found.facts = facts(item.path());
        } else {
            // Reading a pipe or a device would never end, or never be a copy of it.
            passOver(found.relative, "Only files and folders are copied.");
            continue;
        }
        walked.items.push_back(std::move(found));
    }
    return walked;
}

} // namespace quillmoor
