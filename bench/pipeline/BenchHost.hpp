#pragma once

#include "Vantory_Server/engine/HostConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quillmoor {
class HostEngine;
}

namespace quillmoor::bench {

/// What the whole-pipeline drivers share about the host they run.
namespace BenchHost {

/// A UDP port of QUILLMOOR_PORTS, or else one nobody listened on a moment ago. Throws RunFailed when there is
/// none.
std::uint16_t freeUdpPort();
/// The host engine on the X display `displayName`, its support and home folder `folder`, its sleep and wake
/// from no bus (a run must not depend on the machine's); not started.
std::shared_ptr<HostEngine> makeEngine(const HostConfiguration& configuration, const std::string& displayName,
                                       const std::filesystem::path& folder);

} // namespace BenchHost

} // namespace quillmoor::bench
