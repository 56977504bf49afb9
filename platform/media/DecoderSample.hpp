#pragma once

#include "platform/media/FfmpegPointers.hpp"
#include "platform/media/MediaTime.hpp"
#include "platform/media/PacketBuffer.hpp"
#include "platform/media/VideoFormatDescription.hpp"

#include <memory>

namespace quillmoor {

/// One frame ready for a decoder session: its bytes, the format they belong to and their presentation time.
class DecoderSample {
public:
    struct Created {
        /// 0, or a negative FFmpeg error code.
        std::int32_t status = 0;
        std::shared_ptr<const DecoderSample> sample;
    };

    static Created create(std::shared_ptr<const PacketBuffer> buffer,
                          std::shared_ptr<const VideoFormatDescription> description, MediaTime pts);

    const VideoFormatDescription& description() const { return *description_; }
    MediaTime pts() const { return pts_; }
    /// A new packet over the same bytes, stamped with `tag` as its timestamp.
    PacketPtr packet(std::int64_t tag) const;

private:
    DecoderSample(PacketPtr packet, std::shared_ptr<const VideoFormatDescription> description, MediaTime pts)
        : packet_(std::move(packet)), description_(std::move(description)), pts_(pts) {}

    PacketPtr packet_;
    std::shared_ptr<const VideoFormatDescription> description_;
    MediaTime pts_;
};

} // namespace quillmoor
