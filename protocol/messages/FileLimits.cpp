#include "protocol/messages/FileLimits.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace quillmoor::FileLimits {
namespace {

constexpr std::string_view partialSuffix = ".quillmoor-part";
/// The longest name Linux file systems keep, in bytes.
constexpr std::size_t longestName = 255;
/// "." + a tag of 8 hex digits.
constexpr std::size_t tagLength = 9;

/// FNV-1a: short, and the same in every build, so a partial file is found again after an update.
std::uint32_t shortHash(std::string_view source, std::string_view name) {
    std::uint32_t hash = 2166136261u;
    const auto mix = [&](std::string_view text) {
        for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    };
    mix(source);
    mix(std::string_view("\0", 1));
    mix(name);
    return hash;
}

/// At most `room` bytes of `name`, ending before a character's continuation bytes rather than among them.
std::string_view cut(std::string_view name, std::size_t room) {
    if (name.size() <= room) return name;
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

} // namespace

std::string partialName(std::string_view name, std::string_view source) {
    const std::string_view stem = cut(name, longestName - 1 - tagLength - partialSuffix.size());
    return fmt::format(".{}.{:08x}{}", stem, shortHash(source, name), partialSuffix);
}

std::string uploadSource(std::uint64_t size, const std::optional<Date>& modified, std::string_view uploader) {
    std::string source =
        modified ? fmt::format("{} bytes of {}", size, modified->unixSeconds()) : fmt::format("{} bytes", size);
    if (!uploader.empty()) source += fmt::format(" from {}", uploader);
    return source;
}

bool isPartial(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.ends_with(partialSuffix);
}

} // namespace quillmoor::FileLimits
