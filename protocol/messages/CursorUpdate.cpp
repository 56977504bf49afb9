#include "protocol/messages/CursorUpdate.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor {

Bytes CursorUpdate::encoded() const {
    return ByteWriter(size)
        .u32(imageID)
        .f32(x)
        .f32(y)
        .f32(widthFraction)
        .f32(heightFraction)
        .f32(hotspotX)
        .f32(hotspotY)
        .u8(visible ? 1 : 0)
        .take();
}

CursorUpdate CursorUpdate::decode(ByteView payload) {
    ByteReader reader(payload);
    reader.require(size);
    return CursorUpdate{reader.u32(0),  reader.f32(4),  reader.f32(8),  reader.f32(12),
                        reader.f32(16), reader.f32(20), reader.f32(24), reader.u8(28) != 0};
}

} // namespace quillmoor
