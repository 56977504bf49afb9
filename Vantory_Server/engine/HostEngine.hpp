#pragma once

#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/HostEngineSharing.hpp"
#include "Vantory_Server/engine/HostEvent.hpp"
#include "Vantory_Server/engine/LastFrame.hpp"
#include "Vantory_Server/engine/NegotiatedProfile.hpp"
#include "Vantory_Server/engine/Peers.hpp"
#include "Vantory_Server/engine/PipelineDepthPolicy.hpp"
#include "Vantory_Server/engine/PipelineStats.hpp"
#include "Vantory_Server/engine/RetryBackoff.hpp"
#include "Vantory_Server/engine/UnauthenticatedSessions.hpp"
#include "core/display/HelperDisplay.hpp"
#include "core/display/HelperError.hpp"
#include "core/encode/BitrateController.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/TimerHandle.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/wire/Message.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class Desktop;
class DesktopTakeover;
class DisplayCapture;
class DisplayHelperSession;
class DisplayWakefulness;
class CursorTracker;
class VideoEncoder;
class WindowRestorer;
struct CursorUpdate;
struct EncodedFrame;
struct ScreenFrame;
struct VideoFormat;
class InputInjector;
class PairedClients;
struct PairedClient;
class PendingConnection;
class QUICListener;
class QUICPeer;
class TerminalLink;
class TerminalService;
class WindowCarrier;

/// The host's server: the QUIC listener, the devices connected to it by purpose, the negotiated video
/// profile, capture, cursor tracking, input, wakefulness, the desktop takeover, the optional display-helper
/// session and the sharing objects of each session. It reports to the host model through `HostEvent`s.
///
/// It has no thread of its own. Device events arrive on the listener's queue, timers and the model's calls
/// on the main thread, every capture start, stop and teardown on the capture-control queue. Every callback
/// and timer holds the engine weakly, so a dropped engine goes at once; whoever drops it calls `stop` first.
class HostEngine : public std::enable_shared_from_this<HostEngine> {
public:
    using Sharing = HostEngineSharing;
    using Environment = HostEngineEnvironment;
    using EventHandler = std::function<void(const HostEvent&)>;
    /// Asked when the first viewer arrives; a display id means the viewers watch the agents' own display.
    using ArrangeHandler = std::function<std::optional<std::uint32_t>()>;
    /// A person's input arrived from the named device.
    using ViewerInputHandler = std::function<void(const std::string&)>;

    /// Connections authenticating at once; more are cancelled unanswered.
    static constexpr std::int64_t maximumPending = 16;
    /// How long a connection has to authenticate.
    static constexpr std::chrono::seconds authenticationTimeout{15};
    /// A refused or dropped connection is closed this long after its last message, so that message leaves.
    static constexpr std::chrono::milliseconds closeDelay{250};
    /// The largest frame an authenticated device may send.
    static constexpr std::int64_t authenticatedPayloadLimit = 67'108'864;
    /// The viewers' teardown waits this long for the desktop to be put back before `stop` goes on.
    static constexpr std::chrono::seconds teardownWait{3};
    static constexpr Clock::Duration statisticsInterval = std::chrono::seconds(1);
    /// The agents' display waits at most this long for capture to let go of it before it goes.
    static constexpr std::chrono::seconds agentDisplayStopWait{3};

    /// Builds every service; never fails. Nothing listens until `start`.
    static std::shared_ptr<HostEngine> make(HostConfiguration configuration, std::shared_ptr<Desktop> desktop,
                                            Environment environment);
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // Set by the model before `start`.
    void setOnEvent(EventHandler handler);
    void setWillArrangeForViewer(ArrangeHandler handler);
    void setOnViewerInput(ViewerInputHandler handler);
    void setDidRestoreAfterViewers(std::function<void()> handler);
    /// None: terminals are never offered.
    void setTerminals(std::shared_ptr<TerminalService> terminals);

    /// Listens on the configured port and reports it. Throws the listener's error, leaving the engine not
    /// running; does nothing while running.
    void start();
    /// Closes every session, puts the desktop back (waiting at most `teardownWait`) and reports `stopped`.
    /// The UDP port is free again when it returns. Does nothing when not running.
    void stop();
    /// Undoes a display arrangement and lets the display sleep again.
    void restoreDesktop();

    bool isRunning() const;
    /// The host key's fingerprint once the listener has started.
    std::optional<std::string> fingerprint() const;

    // The model's operations on behalf of the user; main thread.
    /// Opens the paired-device store's pairing window with a new code and returns the code.
    std::string openPairingWindow();
    /// Closes the connection of that session, whatever its purpose; nothing when it has already ended.
    void endSession(const ViewerSnapshot& viewer);
    /// Revokes the device, closes each of its sessions and reports `pairedClientsChanged`.
    void removePairedClient(const PairedClient& client);
    const HostConfiguration& configuration() const { return configuration_; }
    /// The agents' display a viewer watches is about to go: capture stops first (waiting at most
    /// `agentDisplayStopWait`). Nothing when no viewer watches it.
    void agentDisplayEnding();
    /// The agents' display has gone: viewers go back to their own virtual display, or to the main display.
    void agentDisplayEnded();
    /// Present only with the virtual display on; the model shuts it down when the program quits.
    const std::shared_ptr<DisplayHelperSession>& displaySession() const { return displaySession_; }

    /// The sentence for the user when the listener cannot listen on `port` or fails later.
    static std::string listenerFailureText(std::exception_ptr error, std::uint16_t port);

private:
    /// Tests admit viewers through the same entry admission uses, several at once, without a device each.
    friend struct HostEngineTestAccess;

    HostEngine(HostConfiguration configuration, std::shared_ptr<Desktop> desktop, Environment environment);

    // Reporting.
    void send(HostEvent event) const;
    void log(std::string text) const;
    void publishViewers() const;

    // Start.
    void wireServices();
    void wireDisplaySession();
    void setListenerHandlers();
    void announceListening();
    void logStartWarnings();
    void observeSleepAndWake();
    void startStatisticsTimer();
    void listenerFailed(std::exception_ptr error);

    // Stop.
    void cancelConnections();
    void disconnectTerminals();
    void endAllSharing();
    void lastViewerTeardown(bool wait);
    void finishTeardown();
    /// Waits, at most `teardownWait`, for what the capture-control queue holds.
    void awaitCaptureControl();

    // Admission, on the listener's queue; the deadline and the delayed closes on the main thread.
    void acceptPeer(const std::shared_ptr<QUICPeer>& peer);
    void handleAuthMessage(const std::shared_ptr<PendingConnection>& pending, const Message& message);
    void finishAuthentication(const std::shared_ptr<PendingConnection>& pending, const AuthResponse& response,
                              SessionPurpose purpose, const Authenticator::HostOutcome& outcome);
    void authenticationDeadline(const std::shared_ptr<PendingConnection>& pending);
    void refusePeer(PendingConnection& pending, const std::string& reason);
    void closeSoon(std::shared_ptr<MessagePeer> connection);
    void closePreviousSessions(Peers& list, const std::vector<ViewerSnapshot>& previous, const std::string& name);
    std::string firstViewerName() const;
    Peers& peersFor(SessionPurpose purpose);

    // Sessions by purpose, on the listener's queue.
    void addViewer(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
                   const std::optional<Bytes>& clientID);
    void viewerLeft(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, const std::string& name);
    void handleViewerMessage(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, const std::string& name,
                             const Message& message);
    void addSessionPeer(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose,
                        const std::string& name, const std::optional<Bytes>& clientID);
    void sessionPeerLeft(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, SessionPurpose purpose,
                         const std::string& name);
    struct SessionPeer {
        std::shared_ptr<MessagePeer> connection;
        Uuid id;
        SessionPurpose purpose;
        std::string name;
        std::optional<Bytes> clientID;
    };
    void handleSessionPeerMessage(const SessionPeer& session, const Message& message);
    void sessionPeerHello(const SessionPeer& session, const ClientHello& hello);
    void openTerminalLink(const SessionPeer& session);
    void forwardToTerminal(const Uuid& id, const Message& message);
    /// The hello of a session, or nothing: one that does not decode is ignored, one of another protocol version
    /// is logged and its connection cancelled.
    std::optional<ClientHello> decodeHello(MessagePeer& connection, const Message& message);
    ViewerSnapshot newSnapshot(SessionPurpose purpose, const std::string& name,
                               const std::optional<Bytes>& clientID) const;

    // Sharing, per session.
    void setUpSharing(const FeatureSet& features, const std::shared_ptr<MessagePeer>& connection, const Uuid& id,
                      const std::string& name);
    void routeSharingMessage(const Message& message, const Uuid& id);
    void endSharing(const Uuid& id);

    // The viewers' messages, on the listener's queue.
    void viewerHello(const std::shared_ptr<MessagePeer>& connection, const Uuid& id, const std::string& viewerName,
                     const ClientHello& hello);
    void answerViewerHello(MessagePeer& connection, const ClientHello& hello, const FeatureSet& agreed);
    void renegotiateProfile(const std::string& reason);
    /// Why the viewer is not getting the first profile its hello lists; none when it is.
    std::optional<std::string> profileNote(const ClientHello& hello) const;
    void sendFormatIfDecodable(const std::shared_ptr<MessagePeer>& connection);
    void viewerGeometry(ByteView payload);
    /// Shows the first viewer the main display when no viewer has said its size a while after it came.
    void awaitViewerGeometry(const Uuid& id, const std::string& name);
    void viewerGeometryMissing(const Uuid& id, const std::string& name, std::uint64_t receivedBefore);
    void viewerInput(ByteView payload, const std::string& name);
    void noteInputActivity();
    void noteViewerInput(const std::string& name);
    void viewerNetworkReport(ByteView payload);
    /// The next encoded frame is a keyframe; a screen that is not changing gets it from the last frame.
    void requestKeyframe();
    void reencodeLastFrameIfPending();

    // Capture, on the capture-control queue; frames on the capture queue.
    /// Starts capture of `display` on the capture-control queue, after whatever is queued there.
    void startCaptureSoon(std::uint32_t display);
    /// Starts capture again, on the capture-control queue, of whatever display is captured by then.
    void restartCaptureSoon();
    /// After a wake: capture of `display` again, or of the main display when it went meanwhile.
    void restartCaptureIfShownSoon(std::uint32_t display);
    /// When the captured display is gone (a failed helper's), capture moves to the main display.
    void leaveVanishedDisplaySoon();
    void captureMainDisplayInstead();
    std::uint32_t mainDisplay() const;
    bool displayExists(std::uint32_t display) const;
    void startCapture(std::uint32_t display);
    /// Stops capture and forgets its last frame and display.
    void stopCapture();
    /// The display of the last successful start, or of the first failed one; 0 for none.
    std::uint32_t capturedDisplay();
    void captureStarted(std::uint32_t display);
    /// Whether `display` is the helper's own and no agents' display is watched instead: then the desktop is
    /// arranged around it.
    bool isHelperDisplayShown(std::uint32_t display);
    void scheduleCaptureRestart();
    void captureDidOutput(const ScreenFrame& frame);
    void captureDidStop(std::exception_ptr error);

    // Encoding and sending.
    void submitFrame(const std::shared_ptr<const PixelBuffer>& pixels, MediaTime pts, bool remember);
    /// The encoder for a frame of that size and the negotiated profile, made or rebuilt when needed; none while
    /// one is being made elsewhere or the last failure's back-off has not passed.
    std::shared_ptr<VideoEncoder> encoderFor(const PixelBuffer& frame);
    /// Asked by capture before it takes a frame, with the frames it has taken that have not reached the encoder.
    bool encoderHasRoom(int framesOnTheWay);
    std::shared_ptr<VideoEncoder> makeEncoder(int width, int height);
    /// Counts a failure to make or feed the encoder and when to try again; true for the first of a streak.
    bool encoderFailed();
    void encodeFailed(const std::shared_ptr<VideoEncoder>& encoder, const std::string& description);
    void encodeSucceeded();
    /// Drops the encoder (finished outside `encoderBox`) and what it was made for.
    void dropEncoder();
    void encoderFormatChanged(const VideoFormat& format);
    void sendEncodedFrame(const EncodedFrame& frame);
    void applyBitrateAction(const BitrateController::Action& action);
    void adjustPipelineDepth(std::int64_t captured, std::int64_t encoded);
    void sendCursorUpdate(const CursorUpdate& update);
    void sendCursorImage(std::uint32_t imageID, const std::vector<std::uint8_t>& png);
    /// Under `teardownLock`: ends the teardown, or sets up again for a viewer admitted meanwhile.
    void confirmTeardown();
    void setUpAgainAfterRestore();

    // Statistics, sleep and wake.
    void statisticsTick();
    void sleepOrWake(SleepWakeSource::Transition transition);
    void didWake();

    // The display-helper session's reports and the desktop's arrangement around its display.
    /// Carries windows from a replaced virtual display to the next one; none without the setting or the right.
    std::shared_ptr<WindowCarrier> windowCarrier() const;
    void helperDisplayChanged(const std::optional<HelperDisplay>& display, const std::optional<HelperError>& error);
    void helperChurnDetected(int count);
    void helperCrashed(std::int32_t status);
    void windowsRestored(std::size_t total, std::size_t restored);
    /// Arranges the desktop around the virtual display as the display mode says; on the capture-control queue.
    void arrangeDesktop(std::uint32_t display);
    void takeOverDesktop(std::uint32_t display);
    void mirrorDesktop(std::uint32_t display);
    /// Ends mirroring before the helper replaces its display, so the old display is let go of first.
    void stopMirroringEarly();

    const HostConfiguration configuration_;
    Environment environment_;
    const std::shared_ptr<Desktop> desktop_;
    EventHandler onEvent_;
    ArrangeHandler willArrangeForViewer_;
    ViewerInputHandler onViewerInput_;
    std::function<void()> didRestoreAfterViewers_;
    const std::shared_ptr<PairedClients> pairedClients_;
    PipelineStats stats_;
    Peers peers_;
    Peers fileClients_;
    Peers terminalClients_;
    std::shared_ptr<TerminalService> terminals_;
    std::mutex terminalLock_;
    std::map<Uuid, std::shared_ptr<TerminalLink>> terminalLinks_;
    /// The profiles this host offers, best first; never empty.
    const std::vector<VideoProfile> offeredProfiles_;
    NegotiatedProfile negotiated_;
    const std::shared_ptr<QUICListener> quicListener_;
    const std::shared_ptr<DisplayCapture> capture_;
    const std::shared_ptr<CursorTracker> cursorTracker_;
    const std::shared_ptr<InputInjector> inputInjector_;
    const std::shared_ptr<DisplayWakefulness> wakefulness_;
    /// Moves windows for the takeover; its trust is the takeover's condition.
    const std::shared_ptr<WindowRestorer> windowRestorer_;
    const std::shared_ptr<DesktopTakeover> takeover_;
    const std::shared_ptr<DisplayHelperSession> displaySession_;
    BitrateController bitrateController_;
    mutable std::mutex stateLock_;
    bool running_ = false;
    // Touched by `start` and `stop` only.
    TimerHandle reportTimer_;
    std::vector<std::unique_ptr<SleepWakeSource::Observation>> wakeObservers_;
    UnauthenticatedSessions unauthenticated_;
    std::mutex sharingLock_;
    std::map<Uuid, Sharing> sharing_;
    std::mutex watchLock_;
    std::optional<std::uint32_t> watchedAgentDisplay_;
    std::mutex teardownLock_;
    bool teardownDone_ = true;
    std::mutex arrangementLock_;
    bool arrangementApplied_ = false;

    // The viewers' geometry, input and activity notes.
    std::optional<DisplayGeometry> lastViewerGeometry_;           // watchLock_
    std::uint64_t geometriesReceived_ = 0;                        // watchLock_
    std::optional<Clock::TimePoint> lastViewerInputNote_;         // watchLock_
    std::mutex activityLock_;
    std::optional<Clock::TimePoint> lastActivityNote_;
    // The capture: the display of the last successful start (or of the first failed one) and its restarts.
    std::mutex captureDisplayLock_;
    std::uint32_t currentCaptureDisplay_ = 0;
    /// The display the helper reported last; none while it has none.
    std::optional<std::uint32_t> helperDisplay_;
    RetryBackoff captureRestarts_;
    TimerHandle captureRestartTimer_;
    LastFrame lastFrame_;
    // The encoder. `finish` and making one never run under the lock: finishing delivers frames whose handler
    // takes the lock again, and making one can take a tenth of a second.
    std::mutex encoderBox_;
    std::shared_ptr<VideoEncoder> encoder_;
    /// Frames that find one being made are dropped rather than making a second.
    bool encoderBeingMade_ = false;
    /// Raised by every drop, so an encoder made across a drop is not installed.
    std::uint64_t encoderEpoch_ = 0;
    RetryBackoff encoderFailures_;
    std::optional<Clock::TimePoint> nextEncoderAttempt_;
    std::mutex depthLock_;
    PipelineDepthPolicy depthPolicy_;
    std::mutex backlogLock_;
    std::optional<Clock::TimePoint> lastBacklogCheck_;
};

} // namespace quillmoor
