#include "Vantory_Server/engine/EncoderSlot.hpp"

#include "core/encode/EncodedFrame.hpp"
#include "core/encode/EncoderConfig.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "protocol/messages/NetworkReport.hpp"

namespace quillmoor {
namespace {

constexpr auto backlogCheckInterval = std::chrono::seconds(1);
/// How far ahead of its bitrate an encoder with a quantiser ceiling may run before the ceiling goes: more than a
/// keyframe at a bitrate the ceiling fits, and far less than the seconds a link would then stay behind.
constexpr auto ceilingOvershoot = std::chrono::milliseconds(500);

BitrateController::Configuration bitrateRange(const HostConfiguration& configuration) {
    return {.minimum = HostConfiguration::minimumBitrate,
            .maximum = configuration.bitrate,
            .healthyLatencyMilliseconds = 90,
            .congestedLatencyMilliseconds = 180,
            .peakLatencyMilliseconds = 400,
            .decreaseFactor = 0.6,
            .increaseFraction = 0.08};
}

std::string codecName(VideoCodec codec) { return codec == VideoCodec::h264 ? "H.264" : "HEVC"; }

std::string chromaName(Chroma chroma) { return chroma == Chroma::yuv422_10 ? "4:2:2 10-bit" : "4:2:0 8-bit"; }

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

/// Why `encoder` cannot take a frame of that size for that profile; empty when it can. The chroma counts as
/// much as the codec: a 4:2:2 encoder cannot take 4:2:0 frames.
std::string rebuildReason(const VideoEncoder& encoder, int width, int height, const VideoProfile& profile) {
    if (encoder.width() != width || encoder.height() != height)
        return "frame size changed " + sizeText(encoder.width(), encoder.height()) + " -> " + sizeText(width, height) +
               ", rebuilding encoder";
    if (encoder.codec() != profile.codec || encoder.config().chroma != profile.chroma)
        return "codec changed -> " + profile.description() + ", rebuilding encoder";
    return {};
}

std::string megabitsText(std::int64_t bitrate) {
    return std::to_string(bitrate / 1'000'000) + "." + std::to_string((bitrate / 100'000) % 10);
}

std::string reasonText(const BitrateController::Action& action) {
    return action.reason.empty() ? "" : " (" + action.reason + ")";
}

std::string refusedLine(std::int64_t asked, const std::string& reason, std::int64_t kept) {
    return "the encoder refused a bitrate of " + megabitsText(asked) + " Mbps" + reason + "; it stays at " +
           megabitsText(kept) + " Mbps";
}

} // namespace

EncoderSlot::EncoderSlot(const HostConfiguration& configuration, std::shared_ptr<Clock> clock,
                         std::shared_ptr<EncoderSessionFactory> factory,
                         std::shared_ptr<const NegotiatedProfile> negotiated,
                         std::shared_ptr<const EngineReports> reports)
    : configuration_(configuration), clock_(std::move(clock)),
      factory_(factory ? std::move(factory) : VideoEncoder::defaultFactory()), negotiated_(std::move(negotiated)),
      reports_(std::move(reports)), bitrateController_(bitrateRange(configuration)) {}

void EncoderSlot::setOutputs(Outputs outputs) { outputs_ = std::move(outputs); }

std::string EncoderSlot::videoFormatLine(const VideoFormat& format) {
    return "format: " + codecName(format.codec) + " " + chromaName(format.chroma) + " " +
           sizeText(format.pixelWidth, format.pixelHeight);
}

bool EncoderSlot::encode(const std::shared_ptr<const PixelBuffer>& pixels, MediaTime pts) {
    const auto encoder = encoderFor(*pixels);
    if (!encoder) return true;
    const bool force = encoder->consumeKeyframeRequest();
    try {
        if (encoder->encode(pixels, pts, force)) {
            encodeSucceeded();
            return true;
        }
        if (force) encoder->requestKeyframe();
        return false;
    } catch (...) {
        if (force) encoder->requestKeyframe();
        encodeFailed(encoder, failureText(std::current_exception()));
        return true;
    }
}

bool EncoderSlot::hasRoom(int framesOnTheWay) {
    std::lock_guard guard(encoderLock_);
    return !encoder_ || encoder_->hasRoom(framesOnTheWay);
}

std::shared_ptr<VideoEncoder> EncoderSlot::encoderFor(const PixelBuffer& frame) {
    const VideoProfile profile = negotiated_->value();
    // Frames of a capture that a new profile is about to replace fit no encoder of that profile.
    if (frame.pixelFormat() != pixelFormat(profile.chroma)) return nullptr;
    std::shared_ptr<VideoEncoder> retired;
    std::string reason;
    bool making = false;
    std::uint64_t epoch = 0;
    std::optional<std::int64_t> bitrate;
    {
        std::lock_guard guard(encoderLock_);
        if (ceilingLetGo_) bitrate = bitrateController_.current();
        if (encoder_) reason = rebuildReason(*encoder_, frame.width(), frame.height(), profile);
        if (reason.empty() && encoder_ && ceilingLetGo_ && encoder_->config().maximumFrameQP)
            reason = "the quantiser ceiling keeps the stream above " + megabitsText(*bitrate) +
                     " Mbps, rebuilding encoder without it";
        if (!reason.empty()) {
            retired = std::exchange(encoder_, nullptr);
            ++epoch_;
        }
        if (encoder_) return encoder_;
        const bool waiting = nextAttempt_ && clock_->now() < *nextAttempt_;
        making = !beingMade_ && !waiting;
        beingMade_ = beingMade_ || making;
        epoch = epoch_;
    }
    if (!reason.empty()) reports_->log(reason);
    if (retired) retired->finish();
    if (!making) return nullptr;
    auto made = make(frame.width(), frame.height(), bitrate);
    bool installed = false;
    std::optional<std::int64_t> refused;
    {
        std::lock_guard guard(encoderLock_);
        beingMade_ = false;
        if (made && epoch == epoch_) {
            encoder_ = made;
            overshoot_.reset();
            installed = true;
            refused = handOverBitrate(*made);
        }
    }
    if (refused) reports_->log(refusedLine(*refused, "", made->currentBitrate()));
    if (installed) return made;
    // The encoder was dropped while this one was being made (the viewers left): this one is not wanted either.
    if (made) made->finish();
    return nullptr;
}

// Finishing the old encoder delivers the frames it still held, and a backlog they find is cut while the slot has
// no encoder: that cut is for the new one. Otherwise the controller starts again at the new encoder's bitrate.
std::optional<std::int64_t> EncoderSlot::handOverBitrate(VideoEncoder& made) {
    const bool owed = std::exchange(bitrateOwed_, false);
    const std::int64_t decided = bitrateController_.current();
    if (owed && made.setBitrate(decided)) return std::nullopt;
    bitrateController_.restart(made.currentBitrate());
    if (owed) return decided;
    return std::nullopt;
}

std::shared_ptr<VideoEncoder> EncoderSlot::make(int width, int height, std::optional<std::int64_t> bitrate) {
    const VideoProfile profile = negotiated_->value();
    std::optional<std::int64_t> maximumQP;
    if (configuration_.maxFrameQP >= 1 && !bitrate) maximumQP = configuration_.maxFrameQP;
    const EncoderConfig config(width, height, configuration_.fps, bitrate.value_or(configuration_.bitrate),
                               profile.codec, profile.chroma, 1, maximumQP, ColorSpace::sRGB);
    std::shared_ptr<VideoEncoder> encoder;
    try {
        encoder = VideoEncoder::create(config, factory_);
    } catch (...) {
        const std::string description = failureText(std::current_exception());
        if (failed()) {
            reports_->log("encoder init failed: " + description);
            reports_->send({HostEvent::Failed{"The video encoder could not start: " + description}});
        }
        return nullptr;
    }
    std::weak_ptr<EncoderSlot> weak = weak_from_this();
    encoder->setOnFormat([weak](const VideoFormat& format) {
        if (auto self = weak.lock()) self->outputs_.format(format);
    });
    encoder->setOnFrame([weak](EncodedFrame frame) {
        auto self = weak.lock();
        if (!self) return;
        self->noteOutput(std::int64_t(frame.data.size()));
        self->outputs_.frame(frame);
    });
    reports_->log("encoder: " + codecName(profile.codec) + " " + sizeText(width, height) + " @" +
                  std::to_string(config.bitrate / 1'000'000) + "Mbps " + chromaName(profile.chroma));
    return encoder;
}

bool EncoderSlot::failed() {
    std::lock_guard guard(encoderLock_);
    const int failures = failures_.fail();
    nextAttempt_ = clock_->now() + RetryBackoff::delay(failures);
    return failures == 1;
}

// A session that refuses frames is made again after the back-off; the streak ends with the next frame taken.
void EncoderSlot::encodeFailed(const std::shared_ptr<VideoEncoder>& encoder, const std::string& description) {
    bool retired = false;
    {
        std::lock_guard guard(encoderLock_);
        if (encoder_ == encoder) {
            encoder_.reset();
            ++epoch_;
            retired = true;
        }
    }
    if (failed()) reports_->log("encode error: " + description);
    if (retired) encoder->finish();
}

void EncoderSlot::encodeSucceeded() {
    std::lock_guard guard(encoderLock_);
    if (failures_.failures() == 0) return;
    failures_.succeeded();
    nextAttempt_.reset();
}

void EncoderSlot::noteOutput(std::int64_t bytes) {
    std::lock_guard guard(encoderLock_);
    const std::int64_t bitrate = bitrateController_.current();
    overshoot_.add(bytes, clock_->now(), bitrate);
    if (encoder_ && encoder_->config().maximumFrameQP && overshoot_.exceeds(ceilingOvershoot, bitrate))
        ceilingLetGo_ = true;
}

void EncoderSlot::drop() {
    std::shared_ptr<VideoEncoder> retired;
    {
        std::lock_guard guard(encoderLock_);
        retired = std::exchange(encoder_, nullptr);
        ++epoch_;
        ceilingLetGo_ = false;
        bitrateOwed_ = false;
        failures_.succeeded();
        nextAttempt_.reset();
    }
    if (retired) retired->finish();
}

void EncoderSlot::requestKeyframe() {
    std::lock_guard guard(encoderLock_);
    if (encoder_) encoder_->requestKeyframe();
}

bool EncoderSlot::awaitsKeyframe() {
    std::lock_guard guard(encoderLock_);
    return encoder_ && encoder_->hasPendingKeyframe();
}

void EncoderSlot::networkReport(const NetworkReport& report) {
    steerBitrate([&] { return bitrateController_.apply(report); });
}

std::int64_t EncoderSlot::bitrate() const { return bitrateController_.current(); }

void EncoderSlot::noteBacklog(std::int64_t bytes) {
    {
        const auto now = clock_->now();
        std::lock_guard guard(backlogLock_);
        if (lastBacklogCheck_ && now - *lastBacklogCheck_ <= backlogCheckInterval) return;
        lastBacklogCheck_ = now;
    }
    steerBitrate([&] { return bitrateController_.backlogDetected(bytes); });
}

// The decision and the encoder's change are one step under `encoderLock`, and an encoder that refuses the change
// takes the controller back to what it kept: the controller never decides from a bitrate the encoder does not
// have. A hardware encoder may refuse; the log says what the stream really got.
template <class Decide>
void EncoderSlot::steerBitrate(Decide decide) {
    using Kind = BitrateController::Action::Kind;
    BitrateController::Action action = BitrateController::Action::hold();
    std::optional<std::int64_t> refusedKeeping;
    {
        std::lock_guard guard(encoderLock_);
        action = decide();
        if (action.kind == Kind::hold) return;
        if (!encoder_) {
            bitrateOwed_ = true;
        } else if (!encoder_->setBitrate(action.to)) {
            refusedKeeping = encoder_->currentBitrate();
            bitrateController_.restart(*refusedKeeping);
        }
    }
    if (refusedKeeping)
        reports_->log(refusedLine(action.to, reasonText(action), *refusedKeeping));
    else if (action.kind == Kind::decreased)
        reports_->log("bitrate down to " + megabitsText(action.to) + " Mbps" + reasonText(action));
    else
        reports_->log("bitrate up to " + megabitsText(action.to) + " Mbps");
}

void EncoderSlot::adjustPipelineDepth(std::int64_t captured, std::int64_t encoded) {
    std::int64_t depth = 0;
    {
        std::lock_guard guard(encoderLock_);
        if (!encoder_) return;
        depth = encoder_->maxInFlight();
    }
    std::optional<PipelineDepthPolicy::Change> change;
    {
        std::lock_guard depthGuard(depthLock_);
        change = depthPolicy_.second(captured, encoded, depth);
        if (change) {
            std::lock_guard guard(encoderLock_);
            if (encoder_) encoder_->setMaxInFlight(change->depth);
        }
    }
    if (change) reports_->log(change->line);
}

} // namespace quillmoor
