#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/base/VideoCodec.hpp"

#include <vector>

namespace quillmoor {

/// Annex-B byte streams (NAL units behind 00 00 01 or 00 00 00 01 start codes), as FFmpeg's encoders write
/// them, and the length-prefixed form the protocol carries.
namespace AnnexB {

/// The NAL unit types of the parameter sets and access-unit delimiters.
inline constexpr int h264Sps = 7;
inline constexpr int h264Pps = 8;
inline constexpr int h264Aud = 9;
inline constexpr int hevcVps = 32;
inline constexpr int hevcSps = 33;
inline constexpr int hevcPps = 34;
inline constexpr int hevcAud = 35;

/// The NAL units of a stream, start codes and trailing zero bytes removed; empty units are skipped.
std::vector<ByteView> nalUnits(ByteView stream);

/// The NAL unit type of a unit (0 for an empty one).
int nalType(VideoCodec codec, ByteView unit);

/// The parameter sets of a stream, grouped by kind in decoding order: VPS, SPS, PPS for HEVC and SPS, PPS for
/// H.264, each kind in stream order. Other units are left out.
std::vector<Bytes> parameterSets(VideoCodec codec, ByteView stream);

/// The stream's units each behind its 4-byte big-endian length, leaving out access-unit delimiters and
/// parameter sets (the stream format carries those).
Bytes toLengthPrefixed(VideoCodec codec, ByteView stream);

/// The reverse: length-prefixed units (prefix of `lengthSize` bytes) back to a stream with 4-byte start codes.
/// Throws std::invalid_argument when a length runs past the end.
Bytes fromLengthPrefixed(ByteView data, int lengthSize);

} // namespace AnnexB

} // namespace quillmoor
