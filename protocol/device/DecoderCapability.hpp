#pragma once

#include "platform/media/VideoFormatDescription.hpp"
#include "protocol/messages/VideoFormat.hpp"

#include <optional>

namespace quillmoor {

/// Whether a format decodes in hardware here, found by making a test session for it. Absent means unknown
/// (no session could be made); meant for start-up and each new format, not for every frame.
namespace DecoderCapability {

std::optional<bool> isHardwareAccelerated(const VideoFormat& format);
std::optional<bool> isHardwareAccelerated(const std::shared_ptr<const VideoFormatDescription>& description);

} // namespace DecoderCapability

} // namespace quillmoor
