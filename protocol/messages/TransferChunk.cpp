#include "protocol/messages/TransferChunk.hpp"

#include "protocol/wire/BigEndian.hpp"

namespace quillmoor {

Bytes TransferChunk::encoded() const {
    Bytes out = header();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes TransferChunk::header() const {
    return ByteWriter(headerSize).u32(streamID).u64(offset).u8(flags.rawValue).take();
}

TransferChunk TransferChunk::decode(ByteView payload) {
    TransferChunk chunk = decodeHeader(payload);
    const ByteView data = payload.subspan(headerSize);
    chunk.bytes.assign(data.begin(), data.end());
    return chunk;
}

TransferChunk TransferChunk::decodeHeader(ByteView payload) {
    ByteReader reader(payload);
    reader.require(headerSize);
    return TransferChunk{reader.u32(0), reader.u64(4), Flags{reader.u8(12)}, {}};
}

} // namespace quillmoor
