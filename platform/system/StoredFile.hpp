#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

/// How the stores read the file they keep, so that nothing stored is destroyed without a word: content that
/// does not load is kept aside under another name before anything is written in its place, and a file that
/// exists but cannot be read is never written over. Every such event posts one line to `StoreNotices`.
namespace StoredFile {

/// What reading a store's file found.
struct Content {
    /// The whole content; nothing for a missing file or one that could not be read.
    std::optional<std::vector<std::uint8_t>> bytes;
    /// Why a file that exists could not be read.
    std::optional<std::string> unreadable;
};

Content read(const std::filesystem::path& file);

/// "<name>.damaged-<UTC time>" beside `file`, the time as "20261217T064512Z".
std::filesystem::path asideName(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

/// Where a file that did not load is now.
struct Kept {
    /// Its new name; nothing when it could not be moved and is still in its place.
    std::optional<std::filesystem::path> aside;
    /// Why it could not be moved, when it could not.
    std::string whyNotMoved;
};

/// Moves `file` to its aside name (another one when that is taken) without a word: the caller says it.
Kept moveAside(const std::filesystem::path& file);

/// The end of the line that says so: "it was kept as <aside>", or "it was left in place" with why when a
/// move failed.
std::string whereKept(const Kept& kept);

/// The one line a store says of its file that did not load: "<subject> could not be read from <file>: <reason>; "
/// and where the file is now (see `whereKept`).
std::string notice(std::string_view subject, const std::filesystem::path& file, const std::string& reason,
                   const Kept& kept);

/// Why `content` is no JSON, in words for the person whose file it is: "it is empty", "it ends in the middle of
/// its JSON", or "it is not valid JSON at line <l>, column <c>", where the JSON library stopped (`errorByte`,
/// counted from 1, as the library gives it).
std::string jsonFault(std::span<const std::uint8_t> content, std::size_t errorByte);

/// Moves `file`, whose content did not load for `reason`, aside as `moveAside` does and posts "<file> could
/// not be read: <reason>; " and where it is now. Nothing when it could not be moved; then it must not be
/// written over.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file, const std::string& reason);

/// Posts that `file`, which could not be read for `reason` (nor kept aside), is not written over.
void refuseToReplace(const std::filesystem::path& file, const std::string& reason);

} // namespace StoredFile

} // namespace quillmoor
