#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// One entry of the system's interface address list, as the system gives it: nothing is left out here.
struct InterfaceAddress {
    enum class Family { ipv4, ipv6, other };

    /// The interface's name, e.g. en0.
    std::string interface;
    /// The address's family; none when the entry carries no address.
    std::optional<Family> family;
    bool up = false;
    bool running = false;
    bool loopback = false;
    /// The address as numeric host text; none when the system could not turn it into text.
    std::optional<std::string> numericHost;

    bool operator==(const InterfaceAddress&) const = default;
};

/// What kind of link the system knows an interface to be.
enum class InterfaceKind { wireless, wired };

/// The machine's network interfaces and names. Every call asks the system anew.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    /// Every interface address in the system's order; none when the list cannot be read.
    virtual std::optional<std::vector<InterfaceAddress>> interfaceAddresses() = 0;
    /// The kind of each interface the system names as a wireless or wired link; others are absent.
    virtual std::map<std::string, InterfaceKind> interfaceKinds() = 0;
    /// The host's name on the local network by multicast DNS (e.g. "desk.local"); none when no responder runs.
    virtual std::optional<std::string> multicastDnsHostName() = 0;
    /// The host name the kernel reports.
    virtual std::string hostName() = 0;
};

} // namespace quillmoor
