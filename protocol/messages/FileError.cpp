#include "protocol/messages/FileError.hpp"

#include "protocol/messages/RawValueField.hpp"

#include <array>

namespace quillmoor {
namespace {
constexpr std::array<std::string_view, 14> codeNames{
    "notFound", "exists",    "permissionDenied", "readOnly",    "noSpace", "awaitingPermission", "isFolder",
    "notFolder", "tooMany",  "changed",          "unsupported", "other",   "disconnected",       "cancelled",
};
} // namespace

std::string_view rawValue(FileError::Code code) { return codeNames[static_cast<std::size_t>(code)]; }

std::optional<FileError::Code> fileErrorCodeFromRaw(std::string_view raw) {
    return caseNamed<FileError::Code>(codeNames, raw);
}

FileError::FileError(Code code, std::string message)
    : std::runtime_error(message), code_(code), message_(std::move(message)) {}

Json FileError::toJson() const {
    Json json = Json::object();
    json["code"] = rawValue(code_);
    json["message"] = message_;
    return json;
}

FileError FileError::fromJson(const Json& value) {
    JsonReader reader(value);
    return FileError(rawValueField(reader, "code", "Code", fileErrorCodeFromRaw), reader.string("message"));
}

} // namespace quillmoor
