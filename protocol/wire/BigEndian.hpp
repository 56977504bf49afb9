#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <bit>
#include <cstring>

namespace quillmoor {

/// Appends big-endian integers and IEEE-754 single floats to a byte buffer.
class ByteWriter {
public:
    explicit ByteWriter(std::size_t capacity) { bytes_.reserve(capacity); }

    ByteWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v) { return put(v, 2); }
    ByteWriter& u32(std::uint32_t v) { return put(v, 4); }
    ByteWriter& u64(std::uint64_t v) { return put(v, 8); }
    ByteWriter& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
    ByteWriter& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
    ByteWriter& f32(float v) { return put(std::bit_cast<std::uint32_t>(v), 4); }
    ByteWriter& raw(ByteView v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }

    Bytes take() { return std::move(bytes_); }

private:
    ByteWriter& put(std::uint64_t v, int size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    Bytes bytes_;
};

/// Reads big-endian fields at fixed offsets of a payload. The caller checks the length first with `require`,
/// which throws `ProtocolError::truncated` for a short payload.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

    const ByteReader& require(std::size_t size) const {
        if (bytes_.size() < size) throw ProtocolError::truncated();
        return *this;
    }
    std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint64_t u64(std::size_t at) const { return get(at, 8); }
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::int64_t i64(std::size_t at) const { return static_cast<std::int64_t>(u64(at)); }
    float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }
    ByteView from(std::size_t at) const { return bytes_.subspan(at); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::uint64_t get(std::size_t at, int size) const {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) v = (v << 8) | bytes_[at + static_cast<std::size_t>(i)];
        return v;
    }
    ByteView bytes_;
};

} // namespace quillmoor
