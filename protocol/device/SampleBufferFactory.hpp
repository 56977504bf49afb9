#pragma once

#include "platform/media/DecoderSample.hpp"
#include "platform/media/VideoFormatDescription.hpp"
#include "protocol/messages/VideoFormat.hpp"

#include <memory>

namespace quillmoor {

/// Turns what the host sends into what a decoder session takes. Throws `DecoderError`.
namespace SampleBufferFactory {

/// The format's parameter sets and NAL length size as a description; the platform judges them (an empty or
/// malformed list is its error, reported with its status).
std::shared_ptr<const VideoFormatDescription> formatDescription(const VideoFormat& format);

/// One frame's length-prefixed NAL units, as they follow the video frame header, ready for the decoder.
std::shared_ptr<const DecoderSample> sampleBuffer(ByteView avcc, std::shared_ptr<const VideoFormatDescription> format,
                                                  MediaTime pts);

} // namespace SampleBufferFactory

} // namespace quillmoor
