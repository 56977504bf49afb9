#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/media/PixelBuffer.hpp"
#include "protocol/messages/VideoFormat.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillmoor::testing {

/// One decoded picture, planes as plain sample values (10-bit samples in their lower bits).
struct DecodedPicture {
    int width = 0;
    int height = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;
    int bitDepth = 8;
    bool fullRange = false;
    bool bt709Primaries = false;
    bool p3Primaries = false;
    bool srgbTransfer = false;
    std::vector<int> y, cb, cr;
};

/// The length-prefixed frames made back into Annex-B packets, one per frame, the first behind the format's
/// parameter sets.
std::vector<Bytes> annexBPackets(const VideoFormat& format, const std::vector<Bytes>& frames);

/// Decodes packets with FFmpeg's decoder for the codec; every picture it gives.
std::vector<DecodedPicture> decode(VideoCodec codec, const std::vector<Bytes>& packets);

/// A frame of flat 16×16 blocks whose values change with `index`, in NV12 or P210 (full range).
std::shared_ptr<PixelBuffer> blockFrame(std::uint32_t pixelFormat, int width, int height, int index);
/// The same frame's samples as a decoder should give them back.
DecodedPicture expectedPicture(std::uint32_t pixelFormat, int width, int height, int index);
/// Random samples: the hardest content for an encoder, for measuring its output size.
std::shared_ptr<PixelBuffer> noiseFrame(int width, int height, std::uint32_t seed);

/// The mean absolute difference over all three planes.
double meanDifference(const DecodedPicture& a, const DecodedPicture& b);

/// The NAL unit types of a length-prefixed frame.
std::vector<int> nalTypes(VideoCodec codec, const Bytes& frame);

} // namespace quillmoor::testing
