#pragma once

#include "protocol/wire/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// One starting place offered to a device.
struct FileLocation {
    enum class Kind { home, desktop, documents, downloads, applications, iCloud, volume };

    /// Shown to the user.
    std::string name;
    /// Absolute.
    std::string path;
    Kind kind = Kind::home;

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static FileLocation fromJson(const Json& value);

    bool operator==(const FileLocation&) const = default;
};

std::string_view rawValue(FileLocation::Kind kind);
std::optional<FileLocation::Kind> fileLocationKindFromRaw(std::string_view raw);

} // namespace quillmoor
