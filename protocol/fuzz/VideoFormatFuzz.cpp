// Feeds a device's video path what a host could send: a video format (its parameter sets become the avcC or
// hvcC record) and then frames of length-prefixed NAL units, decoded for real. The input is the format's
// payload behind its 2-byte big-endian length, then the frames, each behind a 4-byte big-endian length.
// Bad parameter sets and frames may fail with the decoder's errors; nothing may crash, hang or leak.

#include "protocol/device/DecoderError.hpp"
#include "protocol/device/SampleBufferFactory.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/wire/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

using namespace quillmoor;

constexpr std::size_t mostFrames = 8;

std::optional<ByteView> takeSized(ByteView& input, std::size_t lengthBytes) {
    if (input.size() < lengthBytes) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | input[i];
    input = input.subspan(lengthBytes);
    if (length > input.size()) length = input.size();
    const ByteView taken = input.first(length);
    input = input.subspan(length);
    return taken;
}

void decodeFrames(const VideoFormat& format, ByteView frames) {
    auto description = SampleBufferFactory::formatDescription(format);
    auto decoder = VideoDecoder::make();
    decoder->setOnDecoded([](std::shared_ptr<const DecodedImage>, MediaTime, double) {});
    decoder->setOnError([](const DecoderError&) {});
    decoder->setFormat(format);
    std::int64_t pts = 0;
    for (std::size_t n = 0; n < mostFrames; ++n) {
        const auto frame = takeSized(frames, 4);
        if (!frame) break;
        (void)SampleBufferFactory::sampleBuffer(*frame, description, MediaTime::make(pts, 60));
        decoder->decode(*frame, MediaTime::make(pts++, 60));
    }
    decoder->invalidate();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView input(data, size);
    const auto payload = takeSized(input, 2);
    if (!payload) return 0;
    try {
        decodeFrames(VideoFormat::decode(*payload), input);
    } catch (const JsonDecodeError&) {
    } catch (const DecoderError&) {
    }
    return 0;
}
