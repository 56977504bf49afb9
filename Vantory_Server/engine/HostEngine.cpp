#include "Vantory_Server/engine/HostEngine.hpp"

#include "Vantory_Server/engine/DesktopArrangement.hpp"
#include "Vantory_Server/engine/DeviceChannels.hpp"
#include "Vantory_Server/engine/ScreenVideo.hpp"
#include "Vantory_Server/engine/ViewingPeriod.hpp"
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

// An environment's own encoder factory says what it encodes in hardware; the machine's is probed once.
std::vector<VideoProfile> offeredBy(const HostConfiguration& configuration, const HostEngineEnvironment& environment) {
    if (!environment.encoderFactory) return configuration.offeredProfiles();
    return configuration.offeredProfiles(VideoEncoder::hardwareEncodable(*environment.encoderFactory));
}

// Publishing needs no engine: a part that outlives it a moment reports to the same handler.
std::function<void()> publisher(const SessionLists& sessions, const std::shared_ptr<EngineReports>& reports) {
    return [sessions, reports] { reports->send({HostEvent::ViewersChanged{sessions.snapshots()}}); };
}

} // namespace

std::shared_ptr<HostEngine> HostEngine::make(HostConfiguration configuration, std::shared_ptr<Desktop> desktop,
                                             Environment environment) {
    return std::shared_ptr<HostEngine>(new HostEngine(std::move(configuration), std::move(desktop),
                                                      std::move(environment)));
}

HostEngine::HostEngine(HostConfiguration configuration, std::shared_ptr<Desktop> desktop, Environment environment)
    : configuration_(std::move(configuration)), environment_(std::move(environment)),
      offeredProfiles_(offeredBy(configuration_, environment_)),
      negotiated_(std::make_shared<NegotiatedProfile>(offeredProfiles_.front())),
      quicListener_(QUICListener::make(environment_.clock)),
      inputInjector_(std::make_shared<InputInjector>(desktop->displayList()->mainDisplayID().value_or(0),
                                                     desktop->displayList(), desktop->eventPoster(),
                                                     environment_.clock)),
      arrangement_(std::make_shared<DesktopArrangement>(configuration_, desktop, environment_.clock, reports_)),
      stream_(std::make_shared<ScreenVideo>(configuration_, environment_, desktop, sessions_.viewers, negotiated_,
                                             inputInjector_, reports_)),
      channels_(std::make_shared<DeviceChannels>(configuration_, environment_, sessions_, negotiated_, reports_,
                                                 publisher(sessions_, reports_))),
      viewingParts_(makeViewingParts(desktop)), viewingPeriod_(std::make_shared<ViewingPeriod>(viewingParts_)),
      viewers_(std::make_shared<Viewers>(viewingParts_, viewingPeriod_)),
      admission_(std::make_shared<DeviceAdmission>(environment_, quicListener_, sessions_, reports_)) {}

std::shared_ptr<const ViewingParts> HostEngine::makeViewingParts(const std::shared_ptr<Desktop>& desktop) const {
    return std::make_shared<const ViewingParts>(
        ViewingParts{.configuration = configuration_,
                     .environment = environment_,
                     .viewers = sessions_.viewers,
                     .negotiated = negotiated_,
                     .offeredProfiles = offeredProfiles_,
                     .inputInjector = inputInjector_,
                     .wakefulness = std::make_shared<DisplayWakefulness>(desktop->powerManager()),
                     .stream = stream_,
                     .arrangement = arrangement_,
                     .channels = channels_,
                     .reports = reports_,
                     .publishSessions = publisher(sessions_, reports_),
                     .listenerQueue = quicListener_->queue()});
}

// Runs no teardown: the parts' own destructors only let go of what they hold.
HostEngine::~HostEngine() = default;

void HostEngine::setOnEvent(EventHandler handler) { reports_->setHandler(std::move(handler)); }
void HostEngine::setOnViewerInput(ViewerInputHandler handler) { viewers_->setOnInput(std::move(handler)); }
void HostEngine::setTerminals(std::shared_ptr<TerminalService> terminals) {
    channels_->setTerminals(std::move(terminals));
}

bool HostEngine::isRunning() const {
    std::lock_guard guard(stateLock_);
    return running_;
}

const std::shared_ptr<DisplayHelperSession>& HostEngine::displaySession() const {
    return arrangement_->displaySession();
}

void HostEngine::publishSessions() const { publisher(sessions_, reports_)(); }


void HostEngine::admitted(const std::shared_ptr<MessagePeer>& connection, SessionPurpose purpose,
                          const std::string& name, const std::optional<Bytes>& clientID) {
    // `stop` waits for this queue after clearing `running`, so a device is either admitted before it takes the
    // sessions, or turned away here.
    if (!isRunning()) {
        connection->cancel();
        return;
    }
    if (purpose == SessionPurpose::display)
        viewers_->admit(connection, name, clientID);
    else
        channels_->add(connection, purpose, name, clientID);
}

SerialQueue HostEngine::listenerQueue() const { return quicListener_->queue(); }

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
