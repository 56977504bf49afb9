#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/NegotiatedProfile.hpp"
#include "platform/base/Bytes.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/wire/Message.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class DesktopArrangement;
class DeviceChannels;
class DisplayWakefulness;
class InputInjector;
class MessagePeer;
class Peers;
class ScreenVideo;
class ViewerSession;

/// The devices watching this computer's screen, together: their sessions from admission to the last one's
/// teardown, the profile they agree on, the display they watch (their own, the main one, or the agents'),
/// their input behind the activity and permission gate, and the display kept awake while they watch, as
/// devices expect of the host.
///
/// Sessions' events arrive on the listener's queue, the agents' display's answers and notices on its own, the
/// teardown's second half on the capture-control queue. `teardownLock` guards the period with viewers (its
/// teardown, the arrangement being asked for); `watchLock` the watched display, the viewers' geometry and
/// input notes; `heldLock` what viewers said while their arrangement was being asked for.
class Viewers : public std::enable_shared_from_this<Viewers> {
public:
    using InputHandler = std::function<void(const std::string& device)>;

    Viewers(const HostConfiguration& configuration, const HostEngineEnvironment& environment,
            std::shared_ptr<Peers> peers, std::shared_ptr<NegotiatedProfile> negotiated,
            std::vector<VideoProfile> offeredProfiles, std::shared_ptr<InputInjector> inputInjector,
            std::shared_ptr<DisplayWakefulness> wakefulness, std::shared_ptr<ScreenVideo> stream,
            std::shared_ptr<DesktopArrangement> arrangement, std::shared_ptr<DeviceChannels> channels,
            std::shared_ptr<const EngineReports> reports, std::function<void()> publishSessions,
            SerialQueue listenerQueue);

    /// Hooks the agents' display's notices up to these viewers; set before the engine starts.
    void wire();
    void setOnInput(InputHandler handler);

    /// A viewer was admitted; on the listener's queue.
    void admit(const std::shared_ptr<MessagePeer>& connection, const std::string& name,
               const std::optional<Bytes>& clientID);
    void left(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session);
    /// Puts the desktop back once nobody watches; with `wait`, returns once it is back (at most `teardownWait`).
    void lastViewerTeardown(bool wait);
    void endWakefulness();
    /// Whether the viewers watch the agents' display rather than one arranged for them.
    bool watchesAgentDisplay();
    /// Sleep let go of the display's wakefulness; it is taken again while viewers watch. False when none do.
    bool wakeAgain();

    // A viewer's messages, routed by its session.
    /// True when `message` was kept for later, to be handled once the viewers' arrangement is known.
    bool holdWhileArranging(std::function<void()> message);
    void hello(const std::shared_ptr<MessagePeer>& connection, const ViewerSession& session, const ClientHello& hello);
    void geometry(ByteView payload);
    void input(ByteView payload, const std::string& name);
    void networkReport(ByteView payload);
    void requestKeyframe();
    void routeSharing(const Message& message, const Uuid& id);
    const EngineReports& reports() const { return *reports_; }

    // The agents' display.
    /// Capture lets go of the agents' display before it goes, unless that takes longer than it can wait.
    void agentDisplayEnding();
    /// Viewers go back to their own virtual display, or to the main display.
    void agentDisplayEnded();

    /// The teardown's wait for the desktop to be put back.
    static constexpr std::chrono::seconds teardownWait{3};
    /// The agents' display waits at most this long for capture to let go of it before it goes.
    static constexpr std::chrono::seconds agentDisplayStopWait{3};

private:
    void askForArrangement(const Uuid& id, const std::string& name);
    void arranged(std::uint64_t period, std::optional<std::uint32_t> agentDisplay, const Uuid& id,
                  const std::string& name);
    void releaseHeld();
    /// The first viewer's picture: the agents' display, the main one, or a virtual one of its size.
    void startWatching(std::optional<std::uint32_t> agentDisplay, const Uuid& id, const std::string& name);
    void finishTeardown();
    /// Under `teardownLock`: ends the teardown, or sets up again for a viewer admitted meanwhile.
    void confirmTeardown();
    void setUpAgainAfterRestore(bool arranging);
    void answerHello(MessagePeer& connection, const ClientHello& hello, const FeatureSet& agreed);
    void renegotiateProfile(const std::string& reason);
    /// Why the viewer is not getting the first profile its hello lists; none when it is.
    std::optional<std::string> profileNote(const ClientHello& hello) const;
    void sendFormatIfDecodable(const std::shared_ptr<MessagePeer>& connection);
    void awaitGeometry(const Uuid& id, const std::string& name);
    void geometryMissing(const Uuid& id, const std::string& name, std::uint64_t receivedBefore);
    void noteActivity();
    void noteInput(const std::string& name);
    void keepAwake();

    const HostConfiguration configuration_;
    HostEngineEnvironment environment_;
    /// Where the agents' display's answers are taken up, like every viewer's message.
    const SerialQueue listenerQueue_;
    const std::shared_ptr<Peers> peers_;
    const std::shared_ptr<NegotiatedProfile> negotiated_;
    /// The profiles this host offers, best first; never empty.
    const std::vector<VideoProfile> offeredProfiles_;
    const std::shared_ptr<InputInjector> inputInjector_;
    const std::shared_ptr<DisplayWakefulness> wakefulness_;
    const std::shared_ptr<ScreenVideo> stream_;
    const std::shared_ptr<DesktopArrangement> arrangement_;
    const std::shared_ptr<DeviceChannels> channels_;
    const std::shared_ptr<const EngineReports> reports_;
    const std::function<void()> publishSessions_;
    InputHandler onInput_;

    std::mutex teardownLock_;
    /// The last-viewer teardown has run since the last viewer arrived.
    bool teardownDone_ = true;
    /// The agents' display has not yet said which display the viewers watch.
    bool arranging_ = false;
    /// Counts the questions, so that an answer to one asked before the last teardown is not taken.
    std::uint64_t arrangementQuestion_ = 0;

    std::mutex watchLock_;
    std::optional<std::uint32_t> watchedAgentDisplay_;
    std::optional<DisplayGeometry> lastGeometry_;
    std::uint64_t geometriesReceived_ = 0;
    std::optional<Clock::TimePoint> lastInputNote_;

    std::mutex activityLock_;
    std::optional<Clock::TimePoint> lastActivityNote_;

    std::mutex heldLock_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
};

} // namespace quillmoor
