#include "bench/pipeline/BenchHost.hpp"

#include "testing/EnvironmentRanges.hpp"

#include "Vantory_Server/engine/HostEngine.hpp"
#include "bench/capture_encode/PipelineRun.hpp"
#include "platform/power/LogindSleepWakeSource.hpp"
#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "protocol/pairing/PairedClients.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor::bench::BenchHost {

std::uint16_t freeUdpPort() {
    if (const auto chosen = testing::choosePort(SOCK_DGRAM)) return chosen;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw RunFailed("no free UDP port");
    return ntohs(address.sin_port);
}

std::shared_ptr<HostEngine> makeEngine(const HostConfiguration& configuration, const std::string& displayName,
                                       const std::filesystem::path& folder) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-bench-bus", 1);
    auto clock = Clock::system();
    return HostEngine::make(configuration, X11Desktop::open(displayName, clock),
                            {.main = std::make_shared<AsioMainExecutor>(clock),
                             .clock = clock,
                             .supportFolder = folder,
                             .pairedClients = std::make_shared<PairedClients>("paired-clients", folder, clock),
                             .sleepWake = std::make_shared<LogindSleepWakeSource>(),
                             .captureControl = HostEngineEnvironment::captureControlOfThisProcess(),
                             .homeFolder = folder});
}

} // namespace quillmoor::bench::BenchHost
