#pragma once

#include "Vantory_Server/engine/NetworkAddress.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class NetworkInterfaces;

/// The addresses at which devices can reach this computer, with a label per interface, and its local host
/// name. Once a label has been worked out for an interface name it stays that name's label for as long as
/// this object lives; the application keeps one for the whole process. Thread-safe.
class HostNetwork {
public:
    explicit HostNetwork(std::shared_ptr<NetworkInterfaces> system);

    /// Every usable IPv4 address (up, running, not loopback, not link-local), sorted by `addressOrder`;
    /// empty when the interface list cannot be read.
    std::vector<NetworkAddress> currentAddresses();
    /// The multicast DNS name (e.g. "desk.local"); without a responder, the kernel's host name.
    std::string localHostName();
    /// "Wi-Fi" or "Ethernet" for each interface the system knows to be one.
    std::map<std::string, std::string> interfaceDisplayNames();

private:
    using DisplayNames = std::optional<std::map<std::string, std::string>>;

    std::string label(const std::string& interface, DisplayNames& displayNames);

    std::shared_ptr<NetworkInterfaces> system_;
    std::mutex labelsMutex_;
    std::map<std::string, std::string> interfaceLabels_;
};

} // namespace quillmoor
