#pragma once

#include "platform/media/EncoderSession.hpp"

#include <memory>

namespace quillmoor {

/// Encoder sessions on FFmpeg: "require hardware" is a VAAPI encoder on a render node that offers the codec,
/// the low-latency specification is libx264 (H.264) or libx265 (HEVC).
class FfmpegEncoderFactory final : public EncoderSessionFactory {
public:
    struct Options {
        /// Threads one encoder may use; 0 picks a share of the machine's cores by frame size.
        int threads = 0;
    };

    explicit FfmpegEncoderFactory(Options options);
    static std::shared_ptr<FfmpegEncoderFactory> shared();

    Created create(EncoderSpecification specification, int width, int height, VideoCodec codec) override;
    /// What the VAAPI probe found; a negative status on a machine without a usable render node.
    HardwareProfileSupport hardwareProfiles(VideoCodec codec) override;

    /// The threads an encoder of this frame size gets.
    int threads(int width, int height) const;

private:
    int threads_;
};

} // namespace quillmoor
