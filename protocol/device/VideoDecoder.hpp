#pragma once

#include "platform/media/DecodedImage.hpp"
#include "platform/media/DecompressionSession.hpp"
#include "platform/media/MediaTime.hpp"
#include "protocol/device/DecoderError.hpp"
#include "protocol/messages/VideoFormat.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

/// The device's half of the video path: one decoder session for the host's current `VideoFormat`, fed the
/// frames that follow it. The owner calls `setFormat`, `decode` and `invalidate` from one thread or serial
/// queue; pictures and per-frame failures arrive on the session's output thread, and the owner hands them on
/// to its own. The handlers may be replaced at any time, also while frames are in flight: each output reads
/// them as it arrives. A handler may also invalidate or drop the decoder, so the session itself is kept
/// under a lock that no wait holds.
class VideoDecoder : public std::enable_shared_from_this<VideoDecoder> {
public:
    /// The picture, its presentation time and the seconds it spent in the decoder.
    using DecodedHandler = std::function<void(std::shared_ptr<const DecodedImage>, MediaTime, double)>;
    using ErrorHandler = std::function<void(const DecoderError&)>;

    /// Per-frame outputs hold the decoder weakly, so it must live in a shared pointer.
    static std::shared_ptr<VideoDecoder> make();
    /// Invalidates first: no handler runs for a frame that finishes after the decoder is gone.
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    /// (Re)creates the session for `format`; an equal format keeps the running session. Throws
    /// `DecoderError`, leaving the decoder without a session.
    void setFormat(const VideoFormat& format);
    /// Submits one frame of length-prefixed NAL units without waiting for its picture. Throws `DecoderError`.
    void decode(ByteView data, MediaTime pts);
    /// Waits until the frames in flight are out (their handlers run first), then ends the session and forgets
    /// the format. From inside a handler it cannot wait for the thread it runs on: the frames still in flight
    /// are then dropped. The handlers stay set.
    void invalidate();

    std::optional<VideoFormat> currentFormat() const;
    void setOnDecoded(DecodedHandler handler);
    void setOnError(ErrorHandler handler);

private:
    VideoDecoder() = default;

    DecompressionSession::OutputHandler outputHandler(double submittedAt);
    void output(std::int32_t status, std::shared_ptr<const DecodedImage> image, MediaTime pts, double submittedAt);

    mutable std::mutex stateLock_;
    std::shared_ptr<DecompressionSession> session_;
    std::shared_ptr<const VideoFormatDescription> formatDesc_;
    std::optional<VideoFormat> currentFormat_;

    std::mutex handlersLock_;
    DecodedHandler onDecoded_;
    ErrorHandler onError_;
};

} // namespace quillmoor
