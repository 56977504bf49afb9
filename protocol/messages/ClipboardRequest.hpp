#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <string>

namespace quillmoor {

/// Asks for one representation of an offer whose data did not travel inline; it comes back as a stream.
struct ClipboardRequest {
    std::uint64_t offerID = 0;
    /// Zero-based index into the offer's items, as the peer sent it: the offering side checks the range.
    std::int64_t item = 0;
    std::string type;
    /// The stream on which the requester expects the data, from its own half of the stream ids.
    std::uint32_t streamID = 0;

    Json toJson() const;
    static ClipboardRequest fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static ClipboardRequest decode(ByteView payload);

    bool operator==(const ClipboardRequest&) const = default;
};

} // namespace quillmoor
