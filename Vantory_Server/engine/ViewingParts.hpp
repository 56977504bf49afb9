#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/NegotiatedProfile.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace quillmoor {

class DesktopArrangement;
class DeviceChannels;
class DisplayWakefulness;
class InputInjector;
class Peers;
class ScreenVideo;

/// What the viewers, their sessions and their viewing period work with: the engine's settings and the parts
/// they drive, made once by the engine and shared by all three.
struct ViewingParts {
    HostConfiguration configuration;
    HostEngineEnvironment environment;
    /// The viewers' list; only `Viewers` adds and removes its entries.
    std::shared_ptr<Peers> viewers;
    std::shared_ptr<NegotiatedProfile> negotiated;
    /// The profiles this host offers, best first; never empty.
    std::vector<VideoProfile> offeredProfiles;
    std::shared_ptr<InputInjector> inputInjector;
    std::shared_ptr<DisplayWakefulness> wakefulness;
    std::shared_ptr<ScreenVideo> stream;
    std::shared_ptr<DesktopArrangement> arrangement;
    std::shared_ptr<DeviceChannels> channels;
    std::shared_ptr<const EngineReports> reports;
    /// Tells the model which sessions there are now.
    std::function<void()> publishSessions;
    /// Where every viewer's messages are handled, and where the agents' display's answers are taken up.
    SerialQueue listenerQueue;
};

} // namespace quillmoor
