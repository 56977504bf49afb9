#include "platform/network/SysfsInterfaceKinds.hpp"

#include <fstream>
#include <optional>

namespace quillmoor {
namespace {

// The link type of an Ethernet interface (ARPHRD_ETHER); Wi-Fi interfaces have it too.
constexpr int ethernetLinkType = 1;

bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::optional<InterfaceKind> kindOf(const std::filesystem::path& interface) {
    if (present(interface / "wireless") || present(interface / "phy80211")) return InterfaceKind::wireless;
    std::ifstream typeFile(interface / "type");
    int type = -1;
    if (typeFile >> type && type == ethernetLinkType && present(interface / "device")) return InterfaceKind::wired;
    return std::nullopt;
}

} // namespace

std::map<std::string, InterfaceKind> sysfsInterfaceKinds(const std::filesystem::path& classNet) {
    std::map<std::string, InterfaceKind> kinds;
    std::error_code error;
    for (std::filesystem::directory_iterator it(classNet, error), end; !error && it != end; it.increment(error)) {
        if (const auto kind = kindOf(it->path())) kinds[it->path().filename().string()] = *kind;
    }
    return kinds;
}

} // namespace quillmoor
