#include "platform/system/StoredFile.hpp"

#include "platform/system/AtomicFile.hpp"
#include "platform/system/StoreNotices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>

namespace quillmoor::StoredFile {

namespace fs = std::filesystem;

namespace {

std::string utcStamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Never over another kept file: two damaged files within one second both stay. A file system without
// RENAME_NOREPLACE gets the same rule from a look before the move.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    std::error_code ignored;
    if (fs::exists(to, ignored)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

Content read(const fs::path& file) {
    std::error_code error;
    auto bytes = AtomicFile::read(file, error);
    if (bytes || error == std::errc::no_such_file_or_directory) return {std::move(bytes), std::nullopt};
    return {std::nullopt, error.message()};
}

fs::path asideName(const fs::path& file, std::chrono::system_clock::time_point now) {
    fs::path aside = file;
    aside += ".damaged-" + utcStamp(now);
    return aside;
}

Kept moveAside(const fs::path& file) {
    const fs::path first = asideName(file, std::chrono::system_clock::now());
    fs::path aside = first;
    for (int attempt = 2; !moveWithoutReplacing(file, aside); ++attempt) {
        if (errno != EEXIST || attempt > 99) return {std::nullopt, std::generic_category().message(errno)};
        aside = first;
        aside += "-" + std::to_string(attempt);
    }
    return {aside, {}};
}

std::string whereKept(const Kept& kept) {
    if (kept.aside) return "it was kept as " + kept.aside->string();
    if (kept.whyNotMoved.empty()) return "it was left in place";
    return "it was left in place (it could not be moved: " + kept.whyNotMoved + ")";
}

std::string notice(std::string_view subject, const fs::path& file, const std::string& reason, const Kept& kept) {
    return std::string(subject) + " could not be read from " + file.string() + ": " + reason + "; " + whereKept(kept);
}

std::string jsonFault(std::span<const std::uint8_t> content, std::size_t errorByte) {
    const auto blank = [](std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; };
    if (std::all_of(content.begin(), content.end(), blank)) return "it is empty";
    if (errorByte == 0 || errorByte > content.size()) return "it ends in the middle of its JSON";
    const auto stopped = content.begin() + std::ptrdiff_t(errorByte - 1);
    const auto line = 1 + std::count(content.begin(), stopped, std::uint8_t('\n'));
    const auto lineStart = std::find(std::make_reverse_iterator(stopped), content.rend(), std::uint8_t('\n')).base();
    const auto column = 1 + (stopped - lineStart);
    return "it is not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::optional<fs::path> keepAside(const fs::path& file, const std::string& reason) {
    const Kept kept = moveAside(file);
    StoreNotices::post(file.string() + " could not be read: " + reason + "; " + whereKept(kept));
    return kept.aside;
}

void refuseToReplace(const fs::path& file, const std::string& reason) {
    StoreNotices::post("could not save " + file.string() + ": it could not be read (" + reason +
                       ") and is not written over");
}

} // namespace quillmoor::StoredFile
