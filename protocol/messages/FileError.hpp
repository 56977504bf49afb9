#pragma once

#include "protocol/wire/Json.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmoor {

/// Why a file request failed. Also the error thrown by file operations on both sides; `what()` is the
/// message, shown to the user unchanged.
class FileError : public std::runtime_error {
public:
    enum class Code {
        notFound,
        exists,
        permissionDenied,
        readOnly,
        noSpace,
        awaitingPermission,
        isFolder,
        notFolder,
        tooMany,
        changed,
        unsupported,
        other,
        disconnected,
        cancelled,
    };

    FileError(Code code, std::string message);

    Code code() const { return code_; }
    const std::string& message() const { return message_; }

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static FileError fromJson(const Json& value);

    bool operator==(const FileError& other) const { return code_ == other.code_ && message_ == other.message_; }

private:
    Code code_;
    std::string message_;
};

std::string_view rawValue(FileError::Code code);
std::optional<FileError::Code> fileErrorCodeFromRaw(std::string_view raw);

} // namespace quillmoor
