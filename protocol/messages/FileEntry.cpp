#include "protocol/messages/FileEntry.hpp"

#include "protocol/messages/DateField.hpp"
#include "protocol/messages/RawValueField.hpp"

#include <array>

namespace quillmoor {
namespace {
constexpr std::array<std::string_view, 4> entryKindNames{"file", "folder", "symlink", "package"};
} // namespace

std::string_view rawValue(FileEntry::Kind kind) { return entryKindNames[static_cast<std::size_t>(kind)]; }

std::optional<FileEntry::Kind> fileEntryKindFromRaw(std::string_view raw) {
    return caseNamed<FileEntry::Kind>(entryKindNames, raw);
}

Json FileEntry::toJson() const {
    Json json = Json::object();
    json["name"] = name;
    json["path"] = path;
    if (relativePath) json["relativePath"] = *relativePath;
    json["kind"] = rawValue(kind);
    if (size) json["size"] = *size;
    if (modified) json["modified"] = dateValue(*modified);
    json["isHidden"] = isHidden;
    if (permissions) json["permissions"] = *permissions;
    return json;
}

FileEntry FileEntry::fromJson(const Json& value) {
    JsonReader reader(value);
    FileEntry entry;
    entry.name = reader.string("name");
    entry.path = reader.string("path");
    entry.relativePath = reader.optionalString("relativePath");
    entry.kind = rawValueField(reader, "kind", "Kind", fileEntryKindFromRaw);
    entry.size = reader.optionalInteger<std::uint64_t>("size");
    entry.modified = reader.optionalDate("modified");
    entry.isHidden = reader.boolean("isHidden");
    entry.permissions = reader.optionalInteger<std::int64_t>("permissions");
    return entry;
}

} // namespace quillmoor
