#pragma once

#include "Vantory_Server/engine/EncoderSlot.hpp"
#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/LastFrame.hpp"
#include "Vantory_Server/engine/NegotiatedProfile.hpp"
#include "Vantory_Server/engine/PipelineStats.hpp"
#include "Vantory_Server/engine/RetryBackoff.hpp"
#include "platform/runtime/TimerHandle.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmoor {

class CursorTracker;
class Desktop;
class DisplayCapture;
class InputInjector;
class MessagePeer;
class Peers;
struct CursorUpdate;
struct ScreenFrame;

/// The viewers' picture: capture of one display, restarted with a back-off when it fails, cursor tracking,
/// the last frame kept for keyframes, the per-second statistics, and the encoder slot that turns frames into
/// the video every viewer is sent, as devices expect of the host's stream.
///
/// Capture starts, stops and restarts run on the capture-control queue, one at a time and in order; frames
/// arrive on the capture thread, encoded frames on the encoder's. `captureDisplayLock` guards the captured
/// display and its restarts.
class ScreenVideo : public std::enable_shared_from_this<ScreenVideo> {
public:
    /// Told of every successful capture start, on the capture-control queue.
    using StartedHandler = std::function<void(std::uint32_t display)>;

    ScreenVideo(const HostConfiguration& configuration, const HostEngineEnvironment& environment,
                 const std::shared_ptr<Desktop>& desktop, std::shared_ptr<Peers> viewers,
                 std::shared_ptr<const NegotiatedProfile> negotiated, std::shared_ptr<InputInjector> inputInjector,
                 std::shared_ptr<const EngineReports> reports);

    /// Hooks capture, the cursor and the encoder up to this stream; `started` hears of each capture start.
    void wire(StartedHandler started);

    // Queued on the capture-control queue, after whatever is there.
    void startSoon(std::uint32_t display);
    /// Starts capture again of whatever display is captured by then.
    void restartSoon();
    /// After a wake: capture of `display` again, or of the main display when it went meanwhile.
    void restartIfShownSoon(std::uint32_t display);
    /// When the captured display is gone (a failed helper's), capture moves to the main display.
    void leaveVanishedDisplaySoon();

    // On the capture-control queue.
    /// Stops capture and forgets its last frame and display.
    void stop();
    /// Stops capture and drops the encoder: nobody watches any more.
    void tearDown();

    /// Sleep ended every capture: the display captured before starts again, its restart streak forgotten.
    void restartAfterWake();
    /// The viewers agreed on another profile: capture restarts in its pixel format.
    void profileChanged();
    std::uint32_t mainDisplay() const;
    /// The next encoded frame is a keyframe; a screen that is not changing gets it from the last frame.
    void requestKeyframe();
    void networkReport(const NetworkReport& report);
    /// The bitrate the video is encoded at now.
    std::int64_t bitrate() const;
    /// A new viewer gets the cursor images known so far and the pointer's position.
    void greet(MessagePeer& connection);
    void stopCursor();
    /// The last second's figures; the pipeline depth follows them.
    StatsSample takeSample();

private:
    void start(std::uint32_t display);
    void captureStarted(std::uint32_t display);
    void captureMainDisplayInstead();
    std::uint32_t capturedDisplay();
    bool displayExists(std::uint32_t display) const;
    void scheduleRestart();
    void captureDidOutput(const ScreenFrame& frame);
    void captureDidStop(std::exception_ptr error);
    void submitFrame(const std::shared_ptr<const PixelBuffer>& pixels, MediaTime pts, bool remember);
    /// Asked by capture before it takes a frame, with the frames it has taken that have not reached the encoder.
    bool encoderHasRoom(int framesOnTheWay);
    void reencodeLastFrameIfPending();
    void formatChanged(const VideoFormat& format);
    void sendEncodedFrame(const EncodedFrame& frame);
    void sendCursorUpdate(const CursorUpdate& update);
    void sendCursorImage(std::uint32_t imageID, const std::vector<std::uint8_t>& png);

    const HostConfiguration configuration_;
    HostEngineEnvironment environment_;
    const std::shared_ptr<Desktop> desktop_;
    const std::shared_ptr<Peers> viewers_;
    const std::shared_ptr<const NegotiatedProfile> negotiated_;
    const std::shared_ptr<InputInjector> inputInjector_;
    const std::shared_ptr<const EngineReports> reports_;
    const std::shared_ptr<DisplayCapture> capture_;
    const std::shared_ptr<CursorTracker> cursorTracker_;
    const std::shared_ptr<EncoderSlot> encoder_;
    StartedHandler started_;
    PipelineStats stats_;
    LastFrame lastFrame_;
    std::mutex captureDisplayLock_;
    /// The display of the last successful start, or of the first failed one; 0 for none.
    std::uint32_t currentDisplay_ = 0;
    RetryBackoff restarts_;
    TimerHandle restartTimer_;
};

} // namespace quillmoor
