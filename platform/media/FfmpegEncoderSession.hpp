#pragma once

#include "platform/media/EncoderSession.hpp"

#include <memory>
#include <string>
#include <thread>

namespace quillmoor {

/// An encoder session on FFmpeg's libavcodec: libx264 or libx265 in software, or a VAAPI encoder on a render
/// node. Frames are encoded one at a time on the session's own thread, which also calls the output handlers.
/// Frames of a side the chroma layout cannot carry (an odd width, or in 4:2:0 an odd height) are encoded without
/// their last column or row; the stream's description gives the size encoded.
class FfmpegEncoderSession final : public EncoderSession {
public:
    enum class Backend { x264, x265, vaapi };

    struct Options {
        Backend backend = Backend::x264;
        VideoCodec codec = VideoCodec::h264;
        int width = 0;
        int height = 0;
        /// Threads the encoder may use at most.
        int threads = 1;
        /// The VAAPI device, for that backend only.
        std::string renderNode;
    };

    /// A negative status when the backend does not fit the codec, the size is out of range or the encoder is
    /// missing from this FFmpeg.
    static EncoderSessionFactory::Created create(const Options& options);

    ~FfmpegEncoderSession() override;

    std::int32_t setProperty(EncoderProperty property, const EncoderPropertyValue& value) override;
    std::optional<bool> boolProperty(EncoderProperty property) const override;
    std::int32_t prepare() override;
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, MediaTime pts, bool forceKeyframe,
                             OutputHandler handler) override;
    void completeFrames() override;

    struct State;

private:
    explicit FfmpegEncoderSession(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread worker_;
};

} // namespace quillmoor
