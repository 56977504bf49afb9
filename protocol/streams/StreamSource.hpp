#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// The data of one outgoing stream. Called only on the sending stream's queue.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    /// Total bytes, when known.
    virtual std::optional<std::uint64_t> length() = 0;
    /// At most `count` bytes from `at`; fewer only where the data ends; empty at or past the end. May throw.
    virtual Bytes read(std::uint64_t at, std::int64_t count) = 0;
};

} // namespace quillmoor
