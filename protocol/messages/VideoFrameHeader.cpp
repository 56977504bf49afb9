#include "protocol/messages/VideoFrameHeader.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor {

Bytes VideoFrameHeader::encoded() const {
    return ByteWriter(size).u64(captureMicros).i64(ptsValue).i32(ptsTimescale).take();
}

std::pair<VideoFrameHeader, ByteView> VideoFrameHeader::decode(ByteView payload) {
    ByteReader reader(payload);
    reader.require(size);
    return {VideoFrameHeader{reader.u64(0), reader.i64(8), reader.i32(16)}, reader.from(size)};
}

} // namespace quillmoor
