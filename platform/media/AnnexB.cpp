#include "platform/media/AnnexB.hpp"

#include <array>
#include <stdexcept>

namespace quillmoor {

namespace {

using namespace AnnexB;

/// The offset just past the next start code at or after `from`, or the stream's size when there is none.
std::size_t pastNextStartCode(ByteView stream, std::size_t from, std::size_t& startCodeAt) {
    for (std::size_t i = from; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            startCodeAt = i;
            return i + 3;
        }
    }
    startCodeAt = stream.size();
    return stream.size();
}

/// Zero bytes before a start code belong to the start code (or are padding), never to the unit: a unit ends
/// with its stop bit.
ByteView trimmed(ByteView unit) {
    std::size_t size = unit.size();
    while (size > 0 && unit[size - 1] == 0) --size;
    return unit.first(size);
}

std::array<int, 3> parameterSetOrder(VideoCodec codec) {
    if (codec == VideoCodec::hevc) return {hevcVps, hevcSps, hevcPps};
    return {h264Sps, h264Pps, -1};
}

bool isDropped(VideoCodec codec, int type) {
    if (codec == VideoCodec::hevc) return type == hevcVps || type == hevcSps || type == hevcPps || type == hevcAud;
    return type == h264Sps || type == h264Pps || type == h264Aud;
}

void appendBigEndian32(Bytes& out, std::size_t value) {
    out.push_back(std::uint8_t(value >> 24));
    out.push_back(std::uint8_t(value >> 16));
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

} // namespace

std::vector<ByteView> AnnexB::nalUnits(ByteView stream) {
    std::vector<ByteView> units;
    std::size_t startCode = 0;
    std::size_t begin = pastNextStartCode(stream, 0, startCode);
    while (begin < stream.size()) {
        std::size_t next = pastNextStartCode(stream, begin, startCode);
        ByteView unit = trimmed(stream.subspan(begin, startCode - begin));
        if (!unit.empty()) units.push_back(unit);
        begin = next;
    }
    return units;
}

int AnnexB::nalType(VideoCodec codec, ByteView unit) {
    if (unit.empty()) return 0;
    return codec == VideoCodec::hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
}

std::vector<Bytes> AnnexB::parameterSets(VideoCodec codec, ByteView stream) {
    std::vector<Bytes> sets;
    auto units = nalUnits(stream);
    for (int wanted : parameterSetOrder(codec)) {
        for (ByteView unit : units) {
            if (nalType(codec, unit) == wanted) sets.emplace_back(unit.begin(), unit.end());
        }
    }
    return sets;
}

Bytes AnnexB::toLengthPrefixed(VideoCodec codec, ByteView stream) {
    Bytes out;
    out.reserve(stream.size() + 16);
    for (ByteView unit : nalUnits(stream)) {
        if (isDropped(codec, nalType(codec, unit))) continue;
        appendBigEndian32(out, unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes AnnexB::fromLengthPrefixed(ByteView data, int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) throw std::invalid_argument("NAL length size must be 1 to 4");
    Bytes out;
    out.reserve(data.size() + 16);
    std::size_t offset = 0;
    while (offset < data.size()) {
        if (data.size() - offset < std::size_t(lengthSize)) throw std::invalid_argument("truncated NAL length");
        std::size_t length = 0;
        for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[offset++];
        if (length > data.size() - offset) throw std::invalid_argument("NAL length runs past the end");
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), data.begin() + std::ptrdiff_t(offset), data.begin() + std::ptrdiff_t(offset + length));
        offset += length;
    }
    return out;
}

} // namespace quillmoor
