#include "Vantory_Server/engine/HostEngineEnvironment.hpp"

#include "platform/network/ComputerName.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/system/SupportFolder.hpp"
#include "protocol/pairing/PairedClients.hpp"

namespace quillmoor {

HostEngineEnvironment HostEngineEnvironment::standard(std::shared_ptr<MainExecutor> main) {
    // The shared store lives as long as the process; the engine only borrows it.
    std::shared_ptr<PairedClients> shared(std::shared_ptr<PairedClients>(), &PairedClients::shared());
    return {std::move(main),
            Clock::system(),
            SupportFolder::path(),
            std::move(shared),
            std::make_shared<LogindSleepWakeSource>(),
            captureControlOfThisProcess(),
            nullptr,
            SupportFolder::home(),
            [] { return ComputerName::current(); }};
}

SerialQueue HostEngineEnvironment::captureControlOfThisProcess() {
    static const SerialQueue queue("com.veltar.quillmoor.capturecontrol");
    return queue;
}

} // namespace quillmoor
