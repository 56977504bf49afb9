#include "protocol/messages/CursorImageMessage.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor::CursorImageMessage {

Bytes encode(std::uint32_t imageID, ByteView png) { return ByteWriter(4 + png.size()).u32(imageID).raw(png).take(); }

Contents decode(ByteView payload) {
    ByteReader reader(payload);
    reader.require(5);
    const ByteView png = reader.from(4);
    return Contents{reader.u32(0), Bytes(png.begin(), png.end())};
}

} // namespace quillmoor::CursorImageMessage
