#include "protocol/messages/FileLocation.hpp"

#include "protocol/messages/RawValueField.hpp"

#include <array>

namespace quillmoor {
namespace {
constexpr std::array<std::string_view, 7> locationKindNames{"home",         "desktop", "documents", "downloads",
                                                    "applications", "iCloud",  "volume"};
} // namespace

std::string_view rawValue(FileLocation::Kind kind) { return locationKindNames[static_cast<std::size_t>(kind)]; }

std::optional<FileLocation::Kind> fileLocationKindFromRaw(std::string_view raw) {
    return caseNamed<FileLocation::Kind>(locationKindNames, raw);
}

Json FileLocation::toJson() const {
    Json json = Json::object();
    json["name"] = name;
    json["path"] = path;
    json["kind"] = rawValue(kind);
    return json;
}

FileLocation FileLocation::fromJson(const Json& value) {
    JsonReader reader(value);
    return FileLocation{reader.string("name"), reader.string("path"),
                        rawValueField(reader, "kind", "Kind", fileLocationKindFromRaw)};
}

} // namespace quillmoor
