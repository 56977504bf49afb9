#pragma once

#include "core/encode/EncodedFrame.hpp"
#include "core/encode/EncoderConfig.hpp"
#include "core/encode/EncoderError.hpp"
#include "platform/media/EncoderSession.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace quillmoor {

/// Turns captured frames into an H.264 or HEVC stream for low-latency viewing, on one encoder session made for
/// real-time use without frame reordering. It bounds the frames inside the encoder (the pipeline depth) and
/// counts those it refuses, and reports the stream's format once and every encoded frame, both on the
/// session's output thread.
class VideoEncoder : public std::enable_shared_from_this<VideoEncoder> {
public:
    using FormatHandler = std::function<void(const VideoFormat&)>;
    using FrameHandler = std::function<void(EncodedFrame)>;

    static constexpr std::int64_t keyFrameInterval = 600;
    static constexpr std::int64_t deepestPipeline = 4;

    /// Creates and configures the session: hardware first, else a low-latency software encoder. Throws
    /// `EncoderError`.
    static std::shared_ptr<VideoEncoder> create(const EncoderConfig& config,
                                                std::shared_ptr<EncoderSessionFactory> factory = defaultFactory());
    /// Finishes the session if `finish()` has not; pending frames are then no longer reported.
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    /// True when the frame went in; false without a session or when the pipeline is full (counted in
    /// `dropped()`). Throws `EncoderError::encodeFailed` when the session refuses the frame.
    bool encode(std::shared_ptr<const PixelBuffer> frame, MediaTime pts, bool forceKeyframe);
    /// Delivers every pending frame, then ends the session; later frames are refused.
    void finish();
    /// False without a session or when the session cannot change its bitrate now.
    bool setBitrate(std::int64_t bitrate);

    std::int64_t maxInFlight() const;
    /// Whether a frame handed in after `coming` others would still find room in the pipeline. Capture asks
    /// before it takes a frame, so that a busy encoder costs no capture or conversion of a frame it would refuse.
    bool hasRoom(std::int64_t coming = 0) const;
    /// Clamped to 1 … 4.
    void setMaxInFlight(std::int64_t depth);

    void requestKeyframe();
    bool hasPendingKeyframe() const;
    /// Whether a keyframe was asked for, clearing the request.
    bool consumeKeyframeRequest();

    /// Set these before the first frame.
    void setOnFormat(FormatHandler handler);
    void setOnFrame(FrameHandler handler);

    std::int64_t width() const { return config_.width; }
    std::int64_t height() const { return config_.height; }
    VideoCodec codec() const { return config_.codec; }
    const EncoderConfig& config() const { return config_; }
    std::int64_t dropped() const;
    std::int64_t currentBitrate() const { return currentBitrate_; }
    std::optional<VideoFormat> format() const;
    bool usesHardwareAcceleration() const { return usesHardwareAcceleration_; }

    /// The codec and chroma pairs this machine encodes in hardware, found once per process.
    static const std::unordered_set<VideoProfile::Key>& hardwareEncodable();
    static std::unordered_set<VideoProfile::Key> hardwareEncodable(EncoderSessionFactory& factory);

    /// The stream format an encoder's description stands for (chroma 4:2:0 and hardware until the encoder
    /// sets its own).
    static VideoFormat makeVideoFormat(const StreamDescription& description, VideoCodec codec);

    static std::shared_ptr<EncoderSessionFactory> defaultFactory();

private:
    explicit VideoEncoder(const EncoderConfig& config);
    void openSession(EncoderSessionFactory& factory);
    void configure(EncoderSession& session);
    void output(std::int32_t status, std::optional<EncodedSample> sample, std::uint64_t submittedMicros);
    void announceFormat(const StreamDescription& description);

    const EncoderConfig config_;
    bool usesHardwareAcceleration_ = false;
    std::atomic<std::int64_t> currentBitrate_{0};
    std::atomic<bool> pendingKeyframe_{false};

    // Guards the session against `finish()` running beside `encode` or `setBitrate`.
    mutable std::mutex sessionLock_;
    std::unique_ptr<EncoderSession> session_;

    mutable std::mutex inFlightLock_;
    std::int64_t inFlight_ = 0;
    std::int64_t currentMaxInFlight_;
    std::int64_t dropped_ = 0;

    mutable std::mutex outputLock_;
    std::optional<VideoFormat> format_;
    FormatHandler onFormat_;
    FrameHandler onFrame_;
};

} // namespace quillmoor
