#pragma once

#include "Vantory_Server/engine/DeviceAdmission.hpp"
#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/HostEvent.hpp"
#include "Vantory_Server/engine/SessionLists.hpp"
#include "Vantory_Server/engine/Viewers.hpp"
#include "Vantory_Server/engine/ViewingPeriod.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/HeapTrimmer.hpp"
#include "platform/runtime/TimerHandle.hpp"
#include "protocol/messages/SessionPurpose.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class Desktop;
class DesktopArrangement;
class DeviceChannels;
class DisplayHelperSession;
class InputInjector;
class MessagePeer;
class NegotiatedProfile;
class PairedClient;
class QUICListener;
class QUICPeer;
class ScreenVideo;
class TerminalService;

/// The host's server, as the host model sees it: it listens, reports through `HostEvent`s, and hands each
/// device on to the part that serves it: the device admission (the door), the viewers (each with its session)
/// and their viewing period, the screen stream (capture, cursor and the encoder slot), the device channels
/// (files, terminals and sharing) and the desktop arrangement (the virtual display and the desktop around it).
/// It owns only what spans them: the listener, `running`, the statistics timer and the sleep and wake
/// observers.
///
/// It has no thread of its own. Device events arrive on the listener's queue, timers and the model's calls
/// on the main thread, every capture start, stop and teardown on the capture-control queue. Every callback
/// and timer holds its part weakly, so a dropped engine goes at once; whoever drops it calls `stop` first.
class HostEngine : public std::enable_shared_from_this<HostEngine> {
public:
    using Environment = HostEngineEnvironment;
    using EventHandler = std::function<void(const HostEvent&)>;
    /// A person's input arrived from the named device.
    using ViewerInputHandler = std::function<void(const std::string&)>;

    static constexpr std::int64_t maximumPending = DeviceAdmission::maximumPending;
    static constexpr std::chrono::seconds authenticationTimeout = DeviceAdmission::authenticationTimeout;
    static constexpr std::chrono::milliseconds closeDelay = DeviceAdmission::closeDelay;
    static constexpr std::int64_t authenticatedPayloadLimit = DeviceAdmission::authenticatedPayloadLimit;
    /// The viewers' teardown waits this long for the desktop to be put back before `stop` goes on; `stop` waits
    /// as long for a device being admitted.
    static constexpr std::chrono::seconds teardownWait = ViewingPeriod::teardownWait;
    static constexpr Clock::Duration statisticsInterval = std::chrono::seconds(1);
    /// Often enough that what the copies freed goes back before it piles up, and within a minute of the last
    /// copy's end; a trim takes milliseconds.
    static constexpr Clock::Duration heapTrimInterval = std::chrono::seconds(30);
    static constexpr std::chrono::seconds agentDisplayStopWait = ViewingPeriod::agentDisplayStopWait;

    /// Builds every service; never fails. Nothing listens until `start`.
    static std::shared_ptr<HostEngine> make(HostConfiguration configuration, std::shared_ptr<Desktop> desktop,
                                            Environment environment);
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // Set by the model before `start`.
    void setOnEvent(EventHandler handler);
    void setOnViewerInput(ViewerInputHandler handler);
    /// None: terminals are never offered.
    void setTerminals(std::shared_ptr<TerminalService> terminals);

    /// Listens on the configured port and reports it. Throws the listener's error, leaving the engine not
    /// running; does nothing while running.
    void start();
    /// Closes every session, puts the desktop back (waiting at most `teardownWait`) and reports `stopped`.
    /// The UDP port is free again when it returns, and no device is admitted after. Does nothing when not
    /// running.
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
    /// Present only with the virtual display on; the model shuts it down when the program quits.
    const std::shared_ptr<DisplayHelperSession>& displaySession() const;

    /// The sentence for the user when the listener cannot listen on `port` or fails later.
    static std::string listenerFailureText(std::exception_ptr error, std::uint16_t port);

private:
    /// Tests admit viewers through the same entry admission uses, several at once, without a device each.
    friend struct HostEngineTestAccess;

    HostEngine(HostConfiguration configuration, std::shared_ptr<Desktop> desktop, Environment environment);
    std::shared_ptr<const ViewingParts> makeViewingParts(const std::shared_ptr<Desktop>& desktop) const;

    void publishSessions() const;
    void wireParts();
    void setListenerHandlers();
    void announceListening();
    void logStartWarnings();
    void observeSleepAndWake();
    void startStatisticsTimer();
    void listenerFailed(std::exception_ptr error);
    /// An authenticated device, on the listener's queue: on to its purpose's sessions while running, else away.
    void admitted(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose, const std::string& name,
                  const std::optional<Bytes>& clientID);
    SerialQueue listenerQueue() const;
    /// Waits, at most `teardownWait`, until what the listener's queue was doing has finished.
    void awaitListenerQueue();
    void statisticsTick();
    void sleepOrWake(SleepWakeSource::Transition transition);
    void didWake();

    const HostConfiguration configuration_;
    const Environment environment_;
    const std::shared_ptr<EngineReports> reports_ = std::make_shared<EngineReports>();
    const SessionLists sessions_;
    /// The profiles this host offers, best first; never empty.
    const std::vector<VideoProfile> offeredProfiles_;
    const std::shared_ptr<NegotiatedProfile> negotiated_;
    const std::shared_ptr<QUICListener> quicListener_;
    const std::shared_ptr<InputInjector> inputInjector_;
    const std::shared_ptr<DesktopArrangement> arrangement_;
    const std::shared_ptr<ScreenVideo> stream_;
    const std::shared_ptr<DeviceChannels> channels_;
    const std::shared_ptr<const ViewingParts> viewingParts_;
    const std::shared_ptr<ViewingPeriod> viewingPeriod_;
    const std::shared_ptr<Viewers> viewers_;
    const std::shared_ptr<DeviceAdmission> admission_;
    mutable std::mutex stateLock_;
    bool running_ = false;
    // Touched by `start` and `stop` only.
    TimerHandle reportTimer_;
    std::shared_ptr<HeapTrimmer> heapTrimmer_;
    std::vector<std::unique_ptr<SleepWakeSource::Observation>> wakeObservers_;
};

} // namespace quillmoor
