#pragma once

#include "platform/base/Bytes.hpp"

namespace quillmoor {

/// Where the bytes of one incoming stream go, in stream order. A thrown `StreamError` ends the stream with it;
/// any other exception ends it as failed with the exception's text.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    virtual void write(ByteView bytes) = 0;
};

} // namespace quillmoor
