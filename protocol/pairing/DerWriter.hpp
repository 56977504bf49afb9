#pragma once

#include "platform/base/Bytes.hpp"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quillmoor::Der {

/// One element: tag, definite length (short form below 128, else 0x80 + the count of length bytes followed by
/// the length big-endian without leading zeros), contents.
Bytes element(std::uint8_t tag, ByteView contents);

/// The concatenation of already encoded elements.
Bytes join(std::initializer_list<ByteView> elements);

Bytes sequence(std::initializer_list<ByteView> elements);
Bytes set(std::initializer_list<ByteView> elements);
/// A constructed context-specific element [number].
Bytes explicitTag(std::uint8_t number, ByteView contents);

/// A non-negative INTEGER from its big-endian magnitude: leading zero bytes dropped, one 0x00 put in front
/// when the top bit of the first byte is set; zero is the single byte 0x00.
Bytes unsignedInteger(ByteView magnitude);
Bytes boolean(bool value);
Bytes bitString(ByteView bytes, std::uint8_t unusedBits = 0);
Bytes octetString(ByteView bytes);
Bytes utf8String(std::string_view text);
/// An OBJECT IDENTIFIER from its already encoded content bytes.
Bytes objectIdentifier(ByteView content);
/// A certificate validity time: UTCTime "yyMMddHHmmssZ" for the years 1950 to 2049, GeneralizedTime
/// "yyyyMMddHHmmssZ" outside them, in UTC with whole seconds.
Bytes time(std::chrono::system_clock::time_point moment);

} // namespace quillmoor::Der
