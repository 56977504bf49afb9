#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/base/ColorSpace.hpp"
#include "platform/base/VideoCodec.hpp"
#include "platform/media/MediaTime.hpp"
#include "platform/media/PixelBuffer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quillmoor {

/// Which kind of encoder a session is created on.
enum class EncoderSpecification {
    /// A GPU encoder (VAAPI), or nothing.
    requireHardware,
    /// A software encoder tuned for low latency.
    lowLatencyRateControl,
};

/// The settings an encoder session takes one at a time, and the one it reports.
enum class EncoderProperty {
    realTime,
    allowFrameReordering,
    expectedFrameRate,
    averageBitRate,
    maxKeyFrameInterval,
    profileLevel,
    h264EntropyMode,
    colorPrimaries,
    transferFunction,
    ycbcrMatrix,
    maxAllowedFrameQP,
    maxFrameDelayCount,
    /// Read-only: whether the session encodes on a GPU.
    usingHardwareAcceleratedVideoEncoder,
};

enum class EntropyMode { cavlc, cabac };

using EncoderPropertyValue =
    std::variant<bool, std::int64_t, ProfileLevel, EntropyMode, ColorPrimaries, TransferFunction, YCbCrMatrix>;

/// What the encoder says about its stream: the picture size its parameter sets give (which may be a column or row
/// short of the frames handed in), the parameter sets in their order and the size of the length prefix of each
/// NAL unit in its samples (absent when it does not say).
struct StreamDescription {
    int width = 0;
    int height = 0;
    std::vector<Bytes> parameterSets;
    std::optional<int> nalUnitHeaderLength;
};

/// One encoded frame: NAL units each behind its big-endian length.
struct EncodedSample {
    Bytes data;
    /// True for a frame that is not a random-access point; absent when the encoder does not say.
    std::optional<bool> notSync;
    MediaTime pts;
    std::shared_ptr<const StreamDescription> description;
};

/// One compression session. Frames go in on any thread; each comes back once, on the session's own output
/// thread, through the handler given with it: status 0 with a sample, status 0 without one when the encoder
/// dropped the frame, or a negative status when encoding it failed. Statuses are negative errno-style codes.
class EncoderSession {
public:
    using OutputHandler = std::function<void(std::int32_t status, std::optional<EncodedSample> sample)>;

    /// Completes the frames still inside, then ends the session.
    virtual ~EncoderSession() = default;

    /// 0 when the session took the value; before `prepare()` every setting can be made, afterwards only those
    /// the encoder can change while running.
    virtual std::int32_t setProperty(EncoderProperty property, const EncoderPropertyValue& value) = 0;
    /// The boolean value of a property, or nothing when the session has none for it.
    virtual std::optional<bool> boolProperty(EncoderProperty property) const = 0;
    /// Opens the encoder with the settings made so far. Frames are refused until it has succeeded.
    virtual std::int32_t prepare() = 0;
    /// Hands a frame to the encoder without waiting for it. A non-zero status means the frame was not taken and
    /// its handler will not be called.
    virtual std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, MediaTime pts, bool forceKeyframe,
                                     OutputHandler handler) = 0;
    /// Returns once every frame handed in has come back through its handler. Safe from the output thread.
    virtual void completeFrames() = 0;
};

/// What a hardware probe found for one codec: a non-zero status when it could not look, else the profile levels
/// offered (nothing when the encoder does not list them).
struct HardwareProfileSupport {
    std::int32_t status = 0;
    std::optional<std::vector<ProfileLevel>> profileLevels;
};

/// Makes encoder sessions and knows which ones the hardware offers.
class EncoderSessionFactory {
public:
    struct Created {
        std::int32_t status = 0;
        std::unique_ptr<EncoderSession> session;
    };

    virtual ~EncoderSessionFactory() = default;
    virtual Created create(EncoderSpecification specification, int width, int height, VideoCodec codec) = 0;
    virtual HardwareProfileSupport hardwareProfiles(VideoCodec codec) = 0;
};

} // namespace quillmoor
