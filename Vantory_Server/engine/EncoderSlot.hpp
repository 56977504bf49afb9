#pragma once

#include "Vantory_Server/engine/BitrateOvershoot.hpp"
#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/NegotiatedProfile.hpp"
#include "Vantory_Server/engine/PipelineDepthPolicy.hpp"
#include "Vantory_Server/engine/RetryBackoff.hpp"
#include "core/encode/BitrateController.hpp"
#include "platform/media/MediaTime.hpp"
#include "platform/runtime/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

class EncoderSessionFactory;
class PixelBuffer;
class VideoEncoder;
struct EncodedFrame;
struct NetworkReport;
struct VideoFormat;

/// The viewers' one encoder: made on the first frame of a size and profile, rebuilt when either changes,
/// backed off after failures, steered by the viewers' reports and backlog, and kept at the pipeline depth the
/// last second's losses call for, as devices expect of the host's video.
///
/// Its state sits under `encoderLock`; making an encoder and `finish()` never run under it: finishing delivers
/// frames whose handler takes it again, and making one can take a tenth of a second. The bitrate controller's
/// decisions are taken under it too, and each new encoder starts the controller again at its own bitrate, or
/// takes the bitrate the controller chose while there was no encoder, so the two always agree.
///
/// The quantiser ceiling keeps pictures sharp, and at a bitrate it cannot reach it would keep the encoder above
/// the bitrate chosen, where the link never drains: an encoder that runs half a second ahead of its bitrate is
/// remade without the ceiling, at the bitrate reached, and so are the next ones until the viewers leave.
class EncoderSlot : public std::enable_shared_from_this<EncoderSlot> {
public:
    struct Outputs {
        std::function<void(const VideoFormat&)> format;
        std::function<void(const EncodedFrame&)> frame;
    };

    EncoderSlot(const HostConfiguration& configuration, std::shared_ptr<Clock> clock,
                std::shared_ptr<EncoderSessionFactory> factory, std::shared_ptr<const NegotiatedProfile> negotiated,
                std::shared_ptr<const EngineReports> reports);

    /// Set once, before the first frame; called on the encoder's thread.
    void setOutputs(Outputs outputs);
    /// Encodes the frame, making the encoder first when needed; nothing while one is being made elsewhere or the
    /// last failure's back-off has not passed. False when the encoder had no room for it.
    bool encode(const std::shared_ptr<const PixelBuffer>& pixels, MediaTime pts);
    /// Whether the encoder, when there is one, has room for a frame beside `framesOnTheWay` already taken.
    bool hasRoom(int framesOnTheWay);
    /// The next encoded frame is a keyframe.
    void requestKeyframe();
    /// Whether a keyframe was asked for and has not been encoded yet.
    bool awaitsKeyframe();
    /// Drops the encoder and what it was made for; the next frame makes a new one at once.
    void drop();
    void networkReport(const NetworkReport& report);
    /// The bitrate the encoder has now, or will start at.
    std::int64_t bitrate() const;
    /// Bytes waiting to leave for the slowest viewer; checked at most once a second.
    void noteBacklog(std::int64_t bytes);
    /// One second's captured and encoded frames.
    void adjustPipelineDepth(std::int64_t captured, std::int64_t encoded);
    /// The log line for a format the encoder announced.
    static std::string videoFormatLine(const VideoFormat& format);

private:
    std::shared_ptr<VideoEncoder> encoderFor(const PixelBuffer& frame);
    /// With `bitrate` and no quantiser ceiling once it was let go; else the configured bitrate and ceiling.
    std::shared_ptr<VideoEncoder> make(int width, int height, std::optional<std::int64_t> bitrate);
    /// An encoded frame of `bytes` came out: the ceiling goes when it keeps the encoder ahead of its bitrate.
    void noteOutput(std::int64_t bytes);
    /// Counts a failure to make or feed the encoder and when to try again; true for the first of a streak.
    bool failed();
    void encodeFailed(const std::shared_ptr<VideoEncoder>& encoder, const std::string& description);
    void encodeSucceeded();
    /// Under `encoderLock`, as `made` is installed: agrees the controller and the new encoder on a bitrate. The
    /// bitrate the encoder refused, if it did.
    std::optional<std::int64_t> handOverBitrate(VideoEncoder& made);
    /// Carries out what `decide` makes the controller decide.
    template <class Decide>
    void steerBitrate(Decide decide);

    const HostConfiguration configuration_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<EncoderSessionFactory> factory_;
    const std::shared_ptr<const NegotiatedProfile> negotiated_;
    const std::shared_ptr<const EngineReports> reports_;
    Outputs outputs_;
    BitrateController bitrateController_;
    std::mutex encoderLock_;
    std::shared_ptr<VideoEncoder> encoder_;
    /// Frames that find one being made are dropped rather than making a second.
    bool beingMade_ = false;
    /// Raised by every drop, so an encoder made across a drop is not installed.
    std::uint64_t epoch_ = 0;
    BitrateOvershoot overshoot_;
    bool ceilingLetGo_ = false;
    /// The controller changed the bitrate while the slot had no encoder: the next one is given it, unless the
    /// slot is dropped first.
    bool bitrateOwed_ = false;
    RetryBackoff failures_;
    std::optional<Clock::TimePoint> nextAttempt_;
    std::mutex depthLock_;
    PipelineDepthPolicy depthPolicy_;
    std::mutex backlogLock_;
    std::optional<Clock::TimePoint> lastBacklogCheck_;
};

} // namespace quillmoor
