#include "protocol/wire/Message.hpp"

#include "protocol/wire/WireFormat.hpp"

namespace quillmoor {

Bytes Message::encoded() const {
    Bytes out;
    out.reserve(WireFormat::headerSize + payload.size());
    auto header = WireFormat::encodeHeader(type, flags, static_cast<std::int64_t>(payload.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace quillmoor
