#pragma once

#include "platform/network/NetworkInterfaces.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace quillmoor {

/// The kinds of the interfaces listed in a sysfs network class folder (normally /sys/class/net): wireless
/// when the kernel gives the interface a wireless side, wired when it is an Ethernet interface of a real
/// device. Virtual interfaces (bridges, tunnels, veth pairs) have no device and are absent, as are
/// interfaces whose files cannot be read.
std::map<std::string, InterfaceKind> sysfsInterfaceKinds(const std::filesystem::path& classNet);

} // namespace quillmoor
