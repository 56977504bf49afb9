#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/messages/FileResult.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>

namespace quillmoor {

/// One answer to a file request, carrying the request's `requestID`.
struct FileResponse {
    std::uint32_t requestID = 0;
    FileResult result;

    Json toJson() const;
    static FileResponse fromJson(const Json& value);
    /// Never throws: text that is not valid UTF-8 (a file name) is written with U+FFFD.
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static FileResponse decode(ByteView payload);

    bool operator==(const FileResponse&) const = default;
};

} // namespace quillmoor
