#pragma once

#include "protocol/streams/StreamSink.hpp"

#include <cstdint>

namespace quillmoor {

/// Collects a stream in memory, up to a limit.
class DataSink final : public StreamSink {
public:
    explicit DataSink(std::int64_t limit) : limit_(limit) {}

    /// Throws `StreamError::tooLarge` (keeping nothing of `bytes`) when the total would pass the limit.
    void write(ByteView bytes) override;
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
    std::int64_t limit_;
};

} // namespace quillmoor
