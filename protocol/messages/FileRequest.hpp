#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/messages/FileOperation.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>

namespace quillmoor {

/// One request of a device's file session; the answer carries the same `requestID`.
struct FileRequest {
    std::uint32_t requestID = 0;
    FileOperation operation;

    Json toJson() const;
    static FileRequest fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`; an operation this side does not know fails the whole request.
    static FileRequest decode(ByteView payload);

    bool operator==(const FileRequest&) const = default;
};

} // namespace quillmoor
