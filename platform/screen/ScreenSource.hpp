#pragma once

#include "platform/base/ColorSpace.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/screen/ScreenFrame.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace quillmoor {

/// How a stream captures: output size, pacing, pixel format and what is drawn.
struct StreamConfiguration {
    int width = 0;
    int height = 0;
    /// At most one frame per 1/fps seconds.
    int fps = 60;
    std::uint32_t pixelFormat = 0;
    bool showsCursor = false;
    ColorSpace colorSpace = ColorSpace::sRGB;
    /// Frames alive at once; when all are held downstream a tick is skipped.
    int queueDepth = 6;
};

/// One capture of one display. Not started until `startCapture`; frames go to the output on its queue.
class ScreenStream {
public:
    using Output = std::function<void(const ScreenFrame&, StreamOutputType)>;
    /// Whether the consumer can take one more frame now, given the frames the stream has already taken and not
    /// yet delivered.
    using Gate = std::function<bool(int framesOnTheWay)>;

    virtual ~ScreenStream() = default;
    /// Frames are handed to `output` on `queue`, one at a time, in capture order. Throws PlatformError.
    virtual void addOutput(Output output, SerialQueue queue) = 0;
    /// Asked at each tick before the screen is looked at: while it says no, the tick reads, converts and
    /// delivers nothing, and the screen's changes wait for the next tick it lets through, which reads the
    /// newest picture. Without one every tick goes on.
    virtual void setGate(Gate gate) = 0;
    /// Returns once the stream runs. Throws PlatformError.
    virtual void startCapture() = 0;
    /// Takes effect from the next frame. Throws PlatformError.
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
    /// Returns once no further frame will be delivered. Throws PlatformError.
    virtual void stopCapture() = 0;
};

/// Makes streams of the displays of one window-system connection.
class ScreenSource {
public:
    /// Told, on a platform thread, when a running stream stops by itself (its display went away, the
    /// connection broke).
    using StopHandler = std::function<void(std::exception_ptr)>;

    virtual ~ScreenSource() = default;
    virtual std::unique_ptr<ScreenStream> makeStream(std::uint32_t displayID, const StreamConfiguration& configuration,
                                                     StopHandler onStopped) = 0;
};

} // namespace quillmoor
