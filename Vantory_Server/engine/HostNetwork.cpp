#include "Vantory_Server/engine/HostNetwork.hpp"

#include "platform/network/NetworkInterfaces.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmoor {
namespace {

constexpr std::array<std::string_view, 6> vpnPrefixes{"utun", "ipsec", "ppp", "tun", "tap", "wg"};
constexpr std::array<std::string_view, 4> bridgePrefixes{"bridge", "br", "virbr", "docker"};

template <std::size_t N>
bool startsWithAny(const std::string& name, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

/// The entry's address text when devices could reach this computer at it.
std::optional<std::string> usableAddress(const InterfaceAddress& entry) {
    if (entry.family != InterfaceAddress::Family::ipv4) return std::nullopt;
    if (!entry.up || !entry.running || entry.loopback) return std::nullopt;
    if (!entry.numericHost || entry.numericHost->starts_with("169.254.")) return std::nullopt;
    return entry.numericHost;
}

std::string labelByName(const std::string& interface, const std::map<std::string, std::string>& displayNames) {
    if (const auto named = displayNames.find(interface); named != displayNames.end()) return named->second;
    if (startsWithAny(interface, vpnPrefixes)) return "VPN";
    if (startsWithAny(interface, bridgePrefixes)) return "Bridge";
    return interface;
}

} // namespace

HostNetwork::HostNetwork(std::shared_ptr<NetworkInterfaces> system) : system_(std::move(system)) {}

std::vector<NetworkAddress> HostNetwork::currentAddresses() {
    const auto entries = system_->interfaceAddresses();
    if (!entries) return {};
    std::vector<NetworkAddress> addresses;
    DisplayNames displayNames; // worked out at most once per call, and only when a label is missing
    for (const auto& entry : *entries) {
        if (auto address = usableAddress(entry))
            addresses.push_back({std::move(*address), entry.interface, label(entry.interface, displayNames)});
    }
    std::sort(addresses.begin(), addresses.end(), addressOrder);
    return addresses;
}

std::string HostNetwork::label(const std::string& interface, DisplayNames& displayNames) {
    {
        std::lock_guard lock(labelsMutex_);
        if (const auto known = interfaceLabels_.find(interface); known != interfaceLabels_.end()) return known->second;
    }
    // The system is asked without the lock held; should two callers race, the first label stored wins.
    if (!displayNames) displayNames = interfaceDisplayNames();
    std::string worked = labelByName(interface, *displayNames);
    std::lock_guard lock(labelsMutex_);
    return interfaceLabels_.try_emplace(interface, std::move(worked)).first->second;
}

std::map<std::string, std::string> HostNetwork::interfaceDisplayNames() {
    std::map<std::string, std::string> names;
    for (const auto& [interface, kind] : system_->interfaceKinds())
        names[interface] = kind == InterfaceKind::wireless ? "Wi-Fi" : "Ethernet";
    return names;
}

std::string HostNetwork::localHostName() {
    if (auto name = system_->multicastDnsHostName()) return *name;
    return system_->hostName();
}

} // namespace quillmoor
