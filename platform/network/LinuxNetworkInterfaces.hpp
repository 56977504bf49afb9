#pragma once

#include "platform/network/NetworkInterfaces.hpp"
#include "platform/network/SystemBus.hpp"

#include <chrono>
#include <filesystem>

namespace quillmoor {

/// The network as Linux reports it: addresses from getifaddrs, turned into text by getnameinfo; interface
/// kinds from NetworkManager over the system bus while it runs, else from sysfs; the multicast DNS name from
/// Avahi over the system bus while avahi-daemon runs. The system bus is `$DBUS_SYSTEM_BUS_ADDRESS` when set.
class LinuxNetworkInterfaces final : public NetworkInterfaces {
public:
    /// `classNet` is the sysfs folder that lists the interfaces; each question on the system bus waits at most
    /// `busCallTimeout`.
    explicit LinuxNetworkInterfaces(std::filesystem::path classNet = "/sys/class/net",
                                    std::chrono::milliseconds busCallTimeout = SystemBus::callTimeout);

    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() override;
    std::map<std::string, InterfaceKind> interfaceKinds() override;
    std::optional<std::string> multicastDnsHostName() override;
    std::string hostName() override;

private:
    std::filesystem::path classNet_;
    std::chrono::milliseconds busCallTimeout_;
};

} // namespace quillmoor
