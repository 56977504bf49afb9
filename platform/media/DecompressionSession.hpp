#pragma once

#include "platform/media/DecodedImage.hpp"
#include "platform/media/DecoderSample.hpp"
#include "platform/media/VideoFormatDescription.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace quillmoor {

/// One decoder for one format description, on FFmpeg's software H.264 and HEVC decoders. Frames go in without
/// waiting; each comes back once through the handler given with it, on the session's own output thread:
/// status 0 with its picture, status 0 without one when the decoder dropped it, or a negative FFmpeg status
/// when it could not be decoded. Pictures come out in presentation order.
class DecompressionSession {
public:
    using OutputHandler =
        std::function<void(std::int32_t status, std::shared_ptr<const DecodedImage> image, MediaTime pts)>;

    struct Created {
        /// 0, or a negative FFmpeg error code.
        std::int32_t status = 0;
        std::unique_ptr<DecompressionSession> session;
    };

    static Created create(std::shared_ptr<const VideoFormatDescription> description);
    /// Whether this platform decodes the codec on a GPU: these sessions decode in software.
    static bool hardwareDecodeSupported(VideoCodec codec);

    /// Invalidates the session.
    ~DecompressionSession();
    DecompressionSession(const DecompressionSession&) = delete;
    DecompressionSession& operator=(const DecompressionSession&) = delete;

    /// 0 when the frame was taken; otherwise its handler never runs (a sample of another format, or a session
    /// that has ended).
    std::int32_t decodeFrame(std::shared_ptr<const DecoderSample> sample, OutputHandler handler);
    /// Outputs every frame handed in (the handlers run first, including those of frames held back for
    /// reordering), then ends the session. Called from one of its own handlers it cannot wait for itself:
    /// it then ends the session once that handler returns, and no other handler runs.
    void invalidate();
    bool usingHardwareAcceleratedDecoder() const { return false; }

    struct State;

private:
    explicit DecompressionSession(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread worker_;
};

} // namespace quillmoor
