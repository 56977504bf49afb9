#pragma once

#include "platform/media/DecoderSample.hpp"
#include "platform/media/VideoFormatDescription.hpp"
#include "protocol/messages/VideoFormat.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillmoor {

/// Turns what the host sends into what a decoder session takes. Throws `DecoderError`.
namespace SampleBufferFactory {

/// The largest picture side a format may announce.
inline constexpr std::int64_t largestSide = 8192;

/// The format's parameter sets and NAL length size as a description; the platform judges them (an empty or
/// malformed list is its error, reported with its status). A picture size of the parameter sets other than
/// the announced one, or beyond `largestSide`, fails too.
std::shared_ptr<const VideoFormatDescription> formatDescription(const VideoFormat& format);

/// The frame without the parameter sets it carries that are not the format's own (nothing when it carries
/// none): the format's sets were checked, and sets arriving in a frame would replace them unchecked, with
/// another picture size or with garbage. A frame whose lengths do not add up is left to the decoder.
std::optional<Bytes> withoutStrayParameterSets(ByteView avcc, const VideoFormat& format);

/// One frame's length-prefixed NAL units, as they follow the video frame header, ready for the decoder.
std::shared_ptr<const DecoderSample> sampleBuffer(ByteView avcc, std::shared_ptr<const VideoFormatDescription> format,
                                                  MediaTime pts);

} // namespace SampleBufferFactory

} // namespace quillmoor
