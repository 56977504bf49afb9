#include "platform/network/LinuxNetworkInterfaces.hpp"

#include "platform/network/SysfsInterfaceKinds.hpp"
#include "platform/network/SystemBus.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quillmoor {
namespace {

// NetworkManager's numbers for the two device types it names (NM_DEVICE_TYPE_ETHERNET, NM_DEVICE_TYPE_WIFI).
constexpr std::uint32_t networkManagerEthernet = 1;
constexpr std::uint32_t networkManagerWifi = 2;
const std::string networkManager = "org.freedesktop.NetworkManager";

struct FreeAddresses {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::optional<InterfaceAddress::Family> familyOf(const sockaddr* address) {
    if (!address) return std::nullopt;
    switch (address->sa_family) {
    case AF_INET: return InterfaceAddress::Family::ipv4;
    case AF_INET6: return InterfaceAddress::Family::ipv6;
    default: return InterfaceAddress::Family::other;
    }
}

std::optional<std::string> numericHost(const sockaddr* address) {
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return std::nullopt;
    const socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
    return std::string(host);
}

InterfaceAddress entryOf(const ifaddrs& entry) {
    InterfaceAddress out;
    out.interface = entry.ifa_name ? entry.ifa_name : "";
    out.family = familyOf(entry.ifa_addr);
    out.up = entry.ifa_flags & IFF_UP;
    out.running = entry.ifa_flags & IFF_RUNNING;
    out.loopback = entry.ifa_flags & IFF_LOOPBACK;
    out.numericHost = numericHost(entry.ifa_addr);
    return out;
}

/// The array of object paths in `message`; none when it cannot be read.
std::optional<std::vector<std::string>> objectPaths(sd_bus_message* message) {
    char** paths = nullptr;
    if (sd_bus_message_read_strv(message, &paths) < 0) return std::nullopt;
    std::vector<std::string> out;
    for (char** path = paths; path && *path; ++path) {
        out.emplace_back(*path);
        free(*path);
    }
    free(paths);
    return out;
}

/// The kinds of NetworkManager's devices; none when NetworkManager does not answer.
std::optional<std::map<std::string, InterfaceKind>> networkManagerKinds(SystemBus& bus) {
    const SystemBus::Message reply =
        bus.call(networkManager, "/org/freedesktop/NetworkManager", networkManager, "GetDevices");
    const auto devices = reply ? objectPaths(reply.get()) : std::nullopt;
    if (!devices) return std::nullopt;
    const std::string deviceInterface = networkManager + ".Device";
    std::map<std::string, InterfaceKind> kinds;
    for (const auto& device : *devices) {
        const auto name = bus.stringProperty(networkManager, device, deviceInterface, "Interface");
        const auto type = bus.uint32Property(networkManager, device, deviceInterface, "DeviceType");
        if (!name || name->empty() || !type) continue;
        if (*type == networkManagerWifi) kinds[*name] = InterfaceKind::wireless;
        if (*type == networkManagerEthernet) kinds[*name] = InterfaceKind::wired;
    }
    return kinds;
}

} // namespace

LinuxNetworkInterfaces::LinuxNetworkInterfaces(std::filesystem::path classNet, std::chrono::milliseconds busCallTimeout)
    : classNet_(std::move(classNet)), busCallTimeout_(busCallTimeout) {}

std::optional<std::vector<InterfaceAddress>> LinuxNetworkInterfaces::interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    const std::unique_ptr<ifaddrs, FreeAddresses> owned(list);
    std::vector<InterfaceAddress> entries;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) entries.push_back(entryOf(*entry));
    return entries;
}

std::map<std::string, InterfaceKind> LinuxNetworkInterfaces::interfaceKinds() {
    if (const auto bus = SystemBus::open(busCallTimeout_)) {
        if (auto kinds = networkManagerKinds(*bus)) return *kinds;
    }
    return sysfsInterfaceKinds(classNet_);
}

std::optional<std::string> LinuxNetworkInterfaces::multicastDnsHostName() {
    const auto bus = SystemBus::open(busCallTimeout_);
    if (!bus) return std::nullopt;
    const SystemBus::Message reply = bus->call("org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server",
                                               "GetHostNameFqdn");
    const char* name = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &name) <= 0 || !*name) return std::nullopt;
    return std::string(name);
}

std::string LinuxNetworkInterfaces::hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace quillmoor
