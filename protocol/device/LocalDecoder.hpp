#pragma once

#include "protocol/messages/VideoFormat.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <optional>
#include <vector>

namespace quillmoor {

/// The video profiles this device decodes, for its hello, and what a real format teaches about them.
namespace LocalDecoder {

/// HEVC 4:2:2 10-bit (hardware unknown until a real format settles it), HEVC 4:2:0 and H.264 4:2:0 with the
/// platform's hardware support for their codecs; always these three in this order.
std::vector<VideoProfile> profiles();

/// The list with the first entry of the format's codec and chroma set to whether the format decodes in
/// hardware; absent when nothing is to change (no matching entry, an unknown answer, or the entry already
/// holds it).
std::optional<std::vector<VideoProfile>> refine(std::vector<VideoProfile> profiles, const VideoFormat& format);

} // namespace LocalDecoder

} // namespace quillmoor
