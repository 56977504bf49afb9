#include "protocol/pairing/DerWriter.hpp"

#include <ctime>
#include <fmt/format.h>

namespace quillmoor::Der {

namespace {

constexpr std::uint8_t utcTimeTag = 0x17;
constexpr std::uint8_t generalizedTimeTag = 0x18;

void appendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (std::size_t rest = length; rest > 0; rest >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(rest));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> elements) {
    const Bytes contents = join(elements);
    return element(tag, contents);
}

} // namespace

Bytes element(std::uint8_t tag, ByteView contents) {
    Bytes out{tag};
    appendLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes join(std::initializer_list<ByteView> elements) {
    Bytes out;
    for (ByteView e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

Bytes sequence(std::initializer_list<ByteView> elements) { return constructed(0x30, elements); }
Bytes set(std::initializer_list<ByteView> elements) { return constructed(0x31, elements); }
Bytes explicitTag(std::uint8_t number, ByteView contents) { return element(0xA0 | number, contents); }

Bytes unsignedInteger(ByteView magnitude) {
    std::size_t first = 0;
    while (first < magnitude.size() && magnitude[first] == 0) ++first;
    Bytes contents(magnitude.begin() + first, magnitude.end());
    if (contents.empty() || (contents[0] & 0x80)) contents.insert(contents.begin(), 0x00);
    return element(0x02, contents);
}

Bytes boolean(bool value) { return Bytes{0x01, 0x01, static_cast<std::uint8_t>(value ? 0xFF : 0x00)}; }

Bytes bitString(ByteView bytes, std::uint8_t unusedBits) {
    Bytes contents{unusedBits};
    contents.insert(contents.end(), bytes.begin(), bytes.end());
    return element(0x03, contents);
}

Bytes octetString(ByteView bytes) { return element(0x04, bytes); }

Bytes utf8String(std::string_view text) { return element(0x0C, bytesOf(text)); }

Bytes objectIdentifier(ByteView content) { return element(0x06, content); }

Bytes time(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const int year = utc.tm_year + 1900;
    const std::string clock =
        fmt::format("{:02}{:02}{:02}{:02}{:02}Z", utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (year >= 1950 && year < 2050) return element(utcTimeTag, bytesOf(fmt::format("{:02}", year % 100) + clock));
    return element(generalizedTimeTag, bytesOf(fmt::format("{:04}", year) + clock));
}

} // namespace quillmoor::Der
