#pragma once

#include "protocol/wire/Message.hpp"

#include <optional>
#include <vector>

namespace quillmoor {

/// Turns a received byte stream back into messages. Owned by one connection and used on its queue only.
/// After an error it stays on the same invalid frame: every later call throws again.
class FrameParser {
public:
    /// `compactThreshold`: how many consumed bytes may pile up before they are dropped from the front.
    explicit FrameParser(std::int64_t compactThreshold);

    void append(ByteView bytes);

    /// The next complete message; nothing while the buffered bytes hold none. Throws `ProtocolError`.
    std::optional<Message> next();

    /// Every complete message, in arrival order. On an error the messages taken in this call are lost too.
    std::vector<Message> drain();

    std::int64_t bufferedBytes() const { return static_cast<std::int64_t>(buffer_.size()) - readIndex_; }

    std::int64_t maxPayload() const { return maxPayload_; }
    void setMaxPayload(std::int64_t limit) { maxPayload_ = limit; }

    std::int64_t readIndex() const { return readIndex_; }

private:
    void compact();

    Bytes buffer_;
    std::int64_t readIndex_ = 0;
    std::int64_t compactThreshold_;
    std::int64_t maxPayload_;
};

} // namespace quillmoor
