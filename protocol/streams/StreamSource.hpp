#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace quillmoor {

/// The data of one outgoing stream. Called only on the sending stream's queue.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    /// Total bytes, when known.
    virtual std::optional<std::uint64_t> length() = 0;
    /// Fills `into` with the bytes from `at`; how many it filled: fewer only where the data ends, none at or past
    /// the end. May throw.
    virtual std::size_t read(std::uint64_t at, std::span<std::uint8_t> into) = 0;
};

} // namespace quillmoor
