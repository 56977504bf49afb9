#include "protocol/messages/NetworkReport.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor {

Bytes NetworkReport::encoded() const {
    return ByteWriter(size)
        .u32(bytesReceived)
        .u16(framesReceived)
        .f32(averageLatencyMilliseconds)
        .f32(peakLatencyMilliseconds)
        .take();
}

NetworkReport NetworkReport::decode(ByteView payload) {
    ByteReader reader(payload);
    reader.require(size);
    return NetworkReport{reader.u32(0), reader.u16(4), reader.f32(6), reader.f32(10)};
}

} // namespace quillmoor
