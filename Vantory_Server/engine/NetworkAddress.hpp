#pragma once

#include <cstddef>
#include <string>

namespace quillmoor {

/// One usable IPv4 address of this computer: the address in dotted decimal, its interface's name (e.g. en0)
/// and the label shown for that interface. Equality and hashing use all three.
struct NetworkAddress {
    std::string address;
    std::string interface;
    std::string interfaceName;

    /// interface + "/" + address.
    std::string id() const { return interface + "/" + address; }
    bool operator==(const NetworkAddress&) const = default;
};

/// True when `a` goes before `b`: addresses on Ethernet and Wi-Fi interfaces ("en", "eth", "wl") first; then
/// by interface name, and on one interface by address, comparing texts character by character (so en10 goes
/// before en2 and 192.168.1.20 before 192.168.1.7).
bool addressOrder(const NetworkAddress& a, const NetworkAddress& b);

struct NetworkAddressHash {
    std::size_t operator()(const NetworkAddress& address) const;
};

} // namespace quillmoor
