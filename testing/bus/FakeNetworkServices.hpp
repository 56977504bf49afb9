#pragma once

#include "testing/bus/BusService.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmoor::testing {

/// NetworkManager on a test bus: GetDevices and each device's Interface and DeviceType properties.
class FakeNetworkManager {
public:
    struct Device {
        std::string interface;
        std::uint32_t type; // NetworkManager's numbering: 1 Ethernet, 2 Wi-Fi, 13 bridge, 20 veth...
    };

    FakeNetworkManager(const std::string& busAddress, std::vector<Device> devices);

private:
    static int getDevices(sd_bus_message* call, void* self, sd_bus_error* error);
    static int deviceProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                              sd_bus_message* reply, void* device, sd_bus_error* error);

    std::vector<Device> devices_;
    std::unique_ptr<BusService> service_;
};

/// Avahi on a test bus: the server's GetHostNameFqdn.
class FakeAvahi {
public:
    FakeAvahi(const std::string& busAddress, std::string fqdn);

private:
    static int getHostNameFqdn(sd_bus_message* call, void* self, sd_bus_error* error);

    std::string fqdn_;
    std::unique_ptr<BusService> service_;
};

/// The hostname service on a test bus: its PrettyHostname property.
class FakeHostnameService {
public:
    FakeHostnameService(const std::string& busAddress, std::string prettyName);

private:
    static int prettyHostname(sd_bus* bus, const char* path, const char* interface, const char* property,
                              sd_bus_message* reply, void* self, sd_bus_error* error);

    std::string prettyName_;
    std::unique_ptr<BusService> service_;
};

} // namespace quillmoor::testing
