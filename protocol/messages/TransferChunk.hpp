#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>

namespace quillmoor {

/// One piece of one multiplexed byte stream.
struct TransferChunk {
    static constexpr std::size_t headerSize = 13;

    /// Bits other than `last` are carried unchanged and mean nothing.
    struct Flags {
        static constexpr std::uint8_t last = 1;
        std::uint8_t rawValue = 0;
        bool operator==(const Flags&) const = default;
    };

    std::uint32_t streamID = 0;
    /// Position of the first data byte within the stream.
    std::uint64_t offset = 0;
    Flags flags;
    Bytes bytes;

    bool isLast() const { return (flags.rawValue & Flags::last) != 0; }

    Bytes encoded() const;
    /// The 13 header bytes alone, for a sender that puts the data behind them itself.
    Bytes header() const;
    /// Every byte behind the header is data. Throws `ProtocolError::truncated` below 13 bytes.
    static TransferChunk decode(ByteView payload);
    /// The header's fields only, for a reader that takes the data from behind the header where it lies.
    /// Throws like `decode`.
    static TransferChunk decodeHeader(ByteView payload);

    bool operator==(const TransferChunk&) const = default;
};

} // namespace quillmoor
