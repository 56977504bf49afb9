#include "core/encode/VideoEncoder.hpp"

#include "platform/media/FfmpegEncoderFactory.hpp"
#include "platform/runtime/Clock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

namespace quillmoor {

namespace {

enum class OnFailure { fatal, ignore, warn };

struct PropertyStep {
    EncoderProperty property;
    const char* name;
    EncoderPropertyValue value;
    OnFailure onFailure;
};

constexpr double microsPerSecond = 1'000'000.0;

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::vector<PropertyStep> propertySteps(const EncoderConfig& config) {
    std::vector<PropertyStep> steps{
        {EncoderProperty::realTime, "RealTime", true, OnFailure::fatal},
        {EncoderProperty::allowFrameReordering, "AllowFrameReordering", false, OnFailure::fatal},
        {EncoderProperty::expectedFrameRate, "ExpectedFrameRate", config.fps, OnFailure::fatal},
        {EncoderProperty::averageBitRate, "AverageBitRate", config.bitrate, OnFailure::fatal},
        {EncoderProperty::maxKeyFrameInterval, "MaxKeyFrameInterval", VideoEncoder::keyFrameInterval,
         OnFailure::fatal},
        {EncoderProperty::profileLevel, "ProfileLevel", profileLevel(config.codec, config.chroma), OnFailure::fatal},
    };
    if (config.codec == VideoCodec::h264)
        steps.push_back({EncoderProperty::h264EntropyMode, "H264EntropyMode", EntropyMode::cabac, OnFailure::ignore});
    steps.push_back(
        {EncoderProperty::colorPrimaries, "ColorPrimaries", colorPrimaries(config.colorSpace), OnFailure::fatal});
    steps.push_back({EncoderProperty::transferFunction, "TransferFunction", transferFunction(config.colorSpace),
                     OnFailure::fatal});
    steps.push_back({EncoderProperty::ycbcrMatrix, "YCbCrMatrix", ycbcrMatrix(config.colorSpace), OnFailure::fatal});
    if (config.maximumFrameQP)
        steps.push_back(
            {EncoderProperty::maxAllowedFrameQP, "MaxAllowedFrameQP", *config.maximumFrameQP, OnFailure::ignore});
    steps.push_back({EncoderProperty::maxFrameDelayCount, "MaxFrameDelayCount", std::int64_t(0), OnFailure::warn});
    return steps;
}

} // namespace

std::shared_ptr<EncoderSessionFactory> VideoEncoder::defaultFactory() { return FfmpegEncoderFactory::shared(); }

std::shared_ptr<VideoEncoder> VideoEncoder::create(const EncoderConfig& config,
                                                   std::shared_ptr<EncoderSessionFactory> factory) {
    std::shared_ptr<VideoEncoder> encoder(new VideoEncoder(config));
    encoder->openSession(*factory);
    return encoder;
}

VideoEncoder::VideoEncoder(const EncoderConfig& config)
    : config_(config), currentMaxInFlight_(std::max<std::int64_t>(config.maxInFlight, 1)) {}

VideoEncoder::~VideoEncoder() { finish(); }

void VideoEncoder::openSession(EncoderSessionFactory& factory) {
    // A size that does not fit the encoder's integers is refused like any size the encoder cannot take.
    if (!fitsInt32(config_.width) || !fitsInt32(config_.height)) throw EncoderError::sessionCreateFailed(-EINVAL);
    std::int32_t status = 0;
    for (auto specification : {EncoderSpecification::requireHardware, EncoderSpecification::lowLatencyRateControl}) {
        auto created = factory.create(specification, int(config_.width), int(config_.height), config_.codec);
        if (created.status != 0 || !created.session) {
            status = created.status != 0 ? created.status : -EINVAL;
            continue;
        }
        configure(*created.session);
        usesHardwareAcceleration_ =
            created.session->boolProperty(EncoderProperty::usingHardwareAcceleratedVideoEncoder).value_or(false);
        // Here the encoder opens only once it is prepared, so a refusal at this step is a failed try.
        status = created.session->prepare();
        if (status != 0) continue;
        std::lock_guard guard(sessionLock_);
        session_ = std::move(created.session);
        return;
    }
    throw EncoderError::sessionCreateFailed(status);
}

void VideoEncoder::configure(EncoderSession& session) {
    for (const auto& step : propertySteps(config_)) {
        std::int32_t status = session.setProperty(step.property, step.value);
        if (status == 0) {
            if (step.property == EncoderProperty::averageBitRate) currentBitrate_ = config_.bitrate;
            continue;
        }
        if (step.onFailure == OnFailure::fatal) throw EncoderError::propertyFailed(step.name, status);
        if (step.onFailure == OnFailure::warn) std::fputs("warning: MaxFrameDelayCount unsupported\n", stderr);
    }
}

bool VideoEncoder::encode(std::shared_ptr<const PixelBuffer> frame, MediaTime pts, bool forceKeyframe) {
    std::lock_guard sessionGuard(sessionLock_);
    if (!session_) return false;
    {
        std::lock_guard guard(inFlightLock_);
        if (inFlight_ >= currentMaxInFlight_) {
            ++dropped_;
            return false;
        }
        ++inFlight_;
    }
    std::uint64_t submitted = Clock::micros();
    std::weak_ptr<VideoEncoder> weak = weak_from_this();
    std::int32_t status = session_->encodeFrame(
        std::move(frame), pts, forceKeyframe,
        [weak, submitted](std::int32_t outputStatus, std::optional<EncodedSample> sample) {
            if (auto self = weak.lock()) self->output(outputStatus, std::move(sample), submitted);
        });
    if (status != 0) {
        {
            std::lock_guard guard(inFlightLock_);
            --inFlight_;
        }
        throw EncoderError::encodeFailed(status);
    }
    return true;
}

void VideoEncoder::output(std::int32_t status, std::optional<EncodedSample> sample, std::uint64_t submittedMicros) {
    {
        std::lock_guard guard(inFlightLock_);
        --inFlight_;
    }
    if (status != 0 || !sample) return;
    std::uint64_t completed = Clock::micros();
    if (!sample->description) return;
    announceFormat(*sample->description);
    EncodedFrame frame;
    frame.data = std::move(sample->data);
    frame.isKeyframe = !sample->notSync.value_or(false);
    frame.pts = sample->pts;
    frame.submittedMicros = submittedMicros;
    frame.encodeSeconds = double(completed - submittedMicros) / microsPerSecond;
    FrameHandler onFrame;
    {
        std::lock_guard guard(outputLock_);
        onFrame = onFrame_;
    }
    if (onFrame) onFrame(std::move(frame));
}

void VideoEncoder::announceFormat(const StreamDescription& description) {
    {
        std::lock_guard guard(outputLock_);
        if (format_) return;
    }
    FormatHandler onFormat;
    VideoFormat format = makeVideoFormat(description, config_.codec);
    format.chroma = config_.chroma;
    format.hardwareEncoded = usesHardwareAcceleration_;
    {
        std::lock_guard guard(outputLock_);
        if (format_) return;
        format_ = format;
        onFormat = onFormat_;
    }
    if (onFormat) onFormat(format);
}

VideoFormat VideoEncoder::makeVideoFormat(const StreamDescription& description, VideoCodec codec) {
    VideoFormat format;
    format.codec = codec;
    format.pixelWidth = description.width;
    format.pixelHeight = description.height;
    format.parameterSets = description.parameterSets;
    format.nalLengthSize = description.nalUnitHeaderLength.value_or(4);
    format.chroma = Chroma::yuv420;
    format.hardwareEncoded = true;
    return format;
}

void VideoEncoder::finish() {
    std::unique_ptr<EncoderSession> session;
    {
        std::lock_guard guard(sessionLock_);
        session = std::move(session_);
    }
    if (!session) return;
    session->completeFrames();
}

bool VideoEncoder::setBitrate(std::int64_t bitrate) {
    std::lock_guard guard(sessionLock_);
    if (!session_ || session_->setProperty(EncoderProperty::averageBitRate, bitrate) != 0) return false;
    currentBitrate_ = bitrate;
    return true;
}

std::int64_t VideoEncoder::maxInFlight() const {
    std::lock_guard guard(inFlightLock_);
    return currentMaxInFlight_;
}

bool VideoEncoder::hasRoom(std::int64_t coming) const {
    std::lock_guard guard(inFlightLock_);
    return inFlight_ + std::max<std::int64_t>(coming, 0) < currentMaxInFlight_;
}

void VideoEncoder::setMaxInFlight(std::int64_t depth) {
    std::lock_guard guard(inFlightLock_);
    currentMaxInFlight_ = std::clamp<std::int64_t>(depth, 1, deepestPipeline);
}

std::int64_t VideoEncoder::dropped() const {
    std::lock_guard guard(inFlightLock_);
    return dropped_;
}

void VideoEncoder::requestKeyframe() { pendingKeyframe_ = true; }

bool VideoEncoder::hasPendingKeyframe() const { return pendingKeyframe_; }

bool VideoEncoder::consumeKeyframeRequest() { return pendingKeyframe_.exchange(false); }

void VideoEncoder::setOnFormat(FormatHandler handler) {
    std::lock_guard guard(outputLock_);
    onFormat_ = std::move(handler);
}

void VideoEncoder::setOnFrame(FrameHandler handler) {
    std::lock_guard guard(outputLock_);
    onFrame_ = std::move(handler);
}

std::optional<VideoFormat> VideoEncoder::format() const {
    std::lock_guard guard(outputLock_);
    return format_;
}

std::unordered_set<VideoProfile::Key> VideoEncoder::hardwareEncodable(EncoderSessionFactory& factory) {
    std::unordered_set<VideoProfile::Key> keys;
    for (VideoCodec codec : allVideoCodecs) {
        HardwareProfileSupport support = factory.hardwareProfiles(codec);
        for (Chroma chroma : supportedChroma(codec)) {
            ProfileLevel level = profileLevel(codec, chroma);
            // An encoder that answers without a list of profiles is taken at its word.
            bool supported = support.status == 0 &&
                             (!support.profileLevels || std::find(support.profileLevels->begin(),
                                                                  support.profileLevels->end(),
                                                                  level) != support.profileLevels->end());
            if (supported) keys.insert({codec, chroma});
        }
    }
    return keys;
}

const std::unordered_set<VideoProfile::Key>& VideoEncoder::hardwareEncodable() {
    static const auto keys = hardwareEncodable(*defaultFactory());
    return keys;
}

} // namespace quillmoor
