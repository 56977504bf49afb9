#pragma once

#include "protocol/wire/Date.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// One file-system item. Names and paths are text: a name that is not valid UTF-8 travels with U+FFFD in
/// place of its bad bytes (the file service leaves such items out rather than send a name that names nothing).
struct FileEntry {
    /// `symlink` describes the link itself; `package` is a folder presented as one document or application.
    enum class Kind { file, folder, symlink, package };

    std::string name;
    std::string path;
    /// Only in the answers to `enumerate`: the path below the enumerated folder, joined with "/".
    std::optional<std::string> relativePath;
    Kind kind = Kind::file;
    /// Files only.
    std::optional<std::uint64_t> size;
    std::optional<Date> modified;
    bool isHidden = false;
    /// POSIX permission bits.
    std::optional<std::int64_t> permissions;

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static FileEntry fromJson(const Json& value);

    bool operator==(const FileEntry&) const = default;
};

/// Whether an entry of `kind` is copied as a folder, with what it holds.
inline bool isFolderKind(FileEntry::Kind kind) { return kind == FileEntry::Kind::folder || kind == FileEntry::Kind::package; }

std::string_view rawValue(FileEntry::Kind kind);
std::optional<FileEntry::Kind> fileEntryKindFromRaw(std::string_view raw);

} // namespace quillmoor
