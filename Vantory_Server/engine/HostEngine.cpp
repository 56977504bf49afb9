#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/capture/CursorTracker.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/display/WindowRestorer.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "platform/quic/QuicTransportError.hpp"
#include "platform/screen/Desktop.hpp"
#include "platform/screen/DisplayList.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/transport/QUICListener.hpp"

#include <cerrno>

namespace quillmoor {
namespace {

constexpr double helperDebounceSeconds = 0.25;
constexpr double helperMinimumRestartSeconds = 1;
constexpr double helperHandshakeSeconds = 8;

BitrateController::Configuration bitrateRange(const HostConfiguration& configuration) {
    return {.minimum = HostConfiguration::minimumBitrate,
            .maximum = configuration.bitrate,
            .healthyLatencyMilliseconds = 90,
            .congestedLatencyMilliseconds = 180,
            .peakLatencyMilliseconds = 400,
            .decreaseFactor = 0.6,
            .increaseFraction = 0.08};
}

std::shared_ptr<DisplayHelperSession> helperSession(const HostConfiguration& configuration,
                                                    std::shared_ptr<Clock> clock) {
    if (!configuration.useVirtualDisplay) return nullptr;
    return DisplayHelperSession::create(helperDebounceSeconds, helperMinimumRestartSeconds, helperHandshakeSeconds,
                                        std::move(clock));
}

// An environment's own encoder factory says what it encodes in hardware; the machine's is probed once.
std::vector<VideoProfile> offeredBy(const HostConfiguration& configuration, const HostEngineEnvironment& environment) {
    if (!environment.encoderFactory) return configuration.offeredProfiles();
    return configuration.offeredProfiles(VideoEncoder::hardwareEncodable(*environment.encoderFactory));
}

} // namespace

std::shared_ptr<HostEngine> HostEngine::make(HostConfiguration configuration, std::shared_ptr<Desktop> desktop,
                                             Environment environment) {
    return std::shared_ptr<HostEngine>(new HostEngine(std::move(configuration), std::move(desktop),
                                                      std::move(environment)));
}

HostEngine::HostEngine(HostConfiguration configuration, std::shared_ptr<Desktop> desktop, Environment environment)
    : configuration_(std::move(configuration)), environment_(std::move(environment)), desktop_(std::move(desktop)),
      pairedClients_(environment_.pairedClients), offeredProfiles_(offeredBy(configuration_, environment_)),
      negotiated_(offeredProfiles_.front()),
      quicListener_(QUICListener::make(environment_.clock)),
      capture_(std::make_shared<DisplayCapture>(desktop_->displayList(), desktop_->screenSource())),
      cursorTracker_(CursorTracker::create(desktop_->displayList(), desktop_->cursorSource(), environment_.clock)),
      inputInjector_(std::make_shared<InputInjector>(desktop_->displayList()->mainDisplayID().value_or(0),
                                                     desktop_->displayList(), desktop_->eventPoster(),
                                                     environment_.clock)),
      wakefulness_(std::make_shared<DisplayWakefulness>(desktop_->powerManager())),
      windowRestorer_(std::make_shared<WindowRestorer>(desktop_->windowAccess())),
      takeover_(std::make_shared<DesktopTakeover>(windowRestorer_, desktop_->displayList(),
                                                  desktop_->displayConfigurator(), environment_.clock)),
      displaySession_(helperSession(configuration_, environment_.clock)),
      bitrateController_(bitrateRange(configuration_)) {}

// Runs no teardown: the services' own destructors only let go of what they hold.
HostEngine::~HostEngine() = default;

void HostEngine::setOnEvent(EventHandler handler) { onEvent_ = std::move(handler); }
void HostEngine::setWillArrangeForViewer(ArrangeHandler handler) { willArrangeForViewer_ = std::move(handler); }
void HostEngine::setOnViewerInput(ViewerInputHandler handler) { onViewerInput_ = std::move(handler); }
void HostEngine::setDidRestoreAfterViewers(std::function<void()> handler) {
    didRestoreAfterViewers_ = std::move(handler);
}
void HostEngine::setTerminals(std::shared_ptr<TerminalService> terminals) { terminals_ = std::move(terminals); }

bool HostEngine::isRunning() const {
    std::lock_guard guard(stateLock_);
    return running_;
}

void HostEngine::send(HostEvent event) const {
    if (onEvent_) onEvent_(event);
}

void HostEngine::log(std::string text) const { send({HostEvent::Log{std::move(text)}}); }

void HostEngine::publishViewers() const {
    if (!onEvent_) return;
    std::vector<ViewerSnapshot> viewers = peers_.snapshots();
    for (const Peers* list : {&fileClients_, &terminalClients_}) {
        auto more = list->snapshots();
        viewers.insert(viewers.end(), more.begin(), more.end());
    }
    send({HostEvent::ViewersChanged{std::move(viewers)}});
}

std::string HostEngine::listenerFailureText(std::exception_ptr error, std::uint16_t port) {
    const std::string portText = std::to_string(port);
    if (!error) return failureText(error);
    try {
        std::rethrow_exception(error);
    } catch (const QuicTransportError& failure) {
        // The socket's errno is carried by these two kinds only; other kinds' codes mean something else.
        const bool socketError = failure.kind() == QuicTransportError::Kind::setup ||
                                 failure.kind() == QuicTransportError::Kind::network;
        if (socketError && failure.code() == EACCES)
            return "Not allowed to listen on port " + portText + ". Pick another port in Settings.";
        if (socketError && failure.code() == EADDRINUSE)
            return "Port " + portText + " is already in use by another app. Quit it, or pick another port in Settings.";
    } catch (...) {
        // Every other error is described as it describes itself.
    }
    return failureText(error);
}

} // namespace quillmoor
