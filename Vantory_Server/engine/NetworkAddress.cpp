#include "Vantory_Server/engine/NetworkAddress.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace quillmoor {
namespace {

// The interfaces a device on the same network most likely reaches this computer through.
constexpr std::array<std::string_view, 3> firstPrefixes{"en", "eth", "wl"};

bool goesFirst(const std::string& interface) {
    for (const auto prefix : firstPrefixes)
        if (interface.starts_with(prefix)) return true;
    return false;
}

} // namespace

bool addressOrder(const NetworkAddress& a, const NetworkAddress& b) {
    const bool aFirst = goesFirst(a.interface), bFirst = goesFirst(b.interface);
    if (bFirst && !aFirst) return false;
    if (aFirst && !bFirst) return true;
    if (a.interface == b.interface) return a.address < b.address;
    return a.interface < b.interface;
}

std::size_t NetworkAddressHash::operator()(const NetworkAddress& address) const {
    const std::hash<std::string> hash;
    std::size_t seed = hash(address.address);
    for (const std::string* part : {&address.interface, &address.interfaceName})
        seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

} // namespace quillmoor
