#pragma once

#include "core/capture/CaptureOptions.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/screen/ScreenSource.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillmoor {

class DisplayList;
struct DisplayInfo;
struct DisplayMode;

/// Captures one display as a stream of frames and hands each complete frame, untouched, to its owner on the
/// queue "com.veltar.quillmoor.capture". Idle samples (nothing changed), samples without pixels or without a
/// complete status are dropped before any other work.
class DisplayCapture {
public:
    using FrameHandler = std::function<void(const ScreenFrame&)>;
    using StopHandler = std::function<void(std::exception_ptr)>;
    using Gate = ScreenStream::Gate;

    DisplayCapture(std::shared_ptr<DisplayList> displays, std::shared_ptr<ScreenSource> screens);
    ~DisplayCapture();
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;

    /// Looks up the display, then starts a stream; returns once it runs. Throws CaptureError, or the
    /// platform's error (PlatformError, PixelBufferPoolError) unchanged. The owner stops a running capture
    /// before starting again.
    void start(const CaptureOptions& options);
    /// Changes the delivered size of the running stream; nothing when there is none. Throws the platform's
    /// error (the size fields keep the new values).
    void updateSize(int width, int height);
    /// Stops and forgets the stream; errors are swallowed. Nothing when idle.
    void stop();

    /// The display's backing scale: 1 without a mode or with a mode under 1 point wide, else pixel width /
    /// point width in whole numbers, and 1 when that is below 2.
    static int scaleFactor(const std::optional<DisplayMode>& mode);
    static int scaleFactor(std::uint32_t displayID, DisplayList& displays);
    /// Whether a sample reaches `onFrame`: a screen sample with pixels whose status is complete.
    static bool isCompleteFrame(const ScreenFrame& frame, StreamOutputType type);

    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    int pointWidth() const { return pointWidth_; }
    int pointHeight() const { return pointHeight_; }
    bool isRunning() const { return stream_ != nullptr; }

    /// Called on `queue()` with each complete frame. May be replaced at any time.
    void setOnFrame(FrameHandler handler);
    /// Called on a platform thread when the stream stops by itself. May be replaced at any time.
    void setOnStopped(StopHandler handler);
    /// Asked on a platform thread before each frame is taken, with the frames taken and still on their way;
    /// while it says no (the encoder has no room beside them), nothing is captured or converted and the screen's
    /// changes wait for the next frame taken, which shows the newest picture. May be replaced at any time;
    /// without one every frame is taken.
    void setGate(Gate gate);
    const SerialQueue& queue() const { return queue_; }

    struct Handlers;

private:
    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<ScreenSource> screens_;
    std::shared_ptr<Handlers> handlers_;
    SerialQueue queue_{"com.veltar.quillmoor.capture"};
    std::unique_ptr<ScreenStream> stream_;
    std::optional<StreamConfiguration> currentConfig_;
    std::atomic<int> pixelWidth_{0};
    std::atomic<int> pixelHeight_{0};
    std::atomic<int> pointWidth_{0};
    std::atomic<int> pointHeight_{0};
};

} // namespace quillmoor
