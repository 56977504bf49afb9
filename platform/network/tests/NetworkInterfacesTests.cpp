#include "platform/network/LinuxNetworkInterfaces.hpp"
#include "platform/network/SysfsInterfaceKinds.hpp"
#include "testing/bus/FakeNetworkServices.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/Patience.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quillmoor {
namespace {

using testing::FakeAvahi;
using testing::FakeNetworkManager;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeText;
using Kinds = std::map<std::string, InterfaceKind>;

// One interface folder as the kernel lays it out in /sys/class/net.
struct SysfsInterface {
    std::string name;
    std::optional<std::string> type; // the "type" file's text; none when the file is missing
    bool wirelessFolder = false;
    bool phyLink = false;
    bool device = false;
};

void makeSysfs(const std::filesystem::path& root, const std::vector<SysfsInterface>& interfaces) {
    std::filesystem::create_directories(root / "devices" / "pci0");
    for (const auto& i : interfaces) {
        const auto folder = root / "net" / i.name;
        std::filesystem::create_directories(folder);
        if (i.type) writeText(folder / "type", *i.type);
        if (i.wirelessFolder) std::filesystem::create_directory(folder / "wireless");
        if (i.phyLink) std::filesystem::create_directory_symlink(root / "devices", folder / "phy80211");
        if (i.device) std::filesystem::create_directory_symlink(root / "devices" / "pci0", folder / "device");
    }
}

TEST(SysfsInterfaceKinds, NamesWirelessLinksAndEthernetOfRealDevicesOnly) {
    TempFolder folder;
    makeSysfs(folder.path(), {
                                 {"wlan0", "1\n", true, false, true},
                                 {"wlp3s0", "1\n", false, true, true},
                                 {"enp0s31f6", "1\n", false, false, true},
                                 {"veth0", "1\n", false, false, false},
                                 {"br0", "1\n", false, false, false},
                                 {"tun0", "65534\n", false, false, true},
                                 {"lo", "772\n", false, false, false},
                                 {"odd0", std::nullopt, false, false, true},
                                 {"garbled0", "ether\n", false, false, true},
                             });
    const Kinds expected{{"wlan0", InterfaceKind::wireless},
                         {"wlp3s0", InterfaceKind::wireless},
                         {"enp0s31f6", InterfaceKind::wired}};
    EXPECT_EQ(sysfsInterfaceKinds(folder.path() / "net"), expected);
    EXPECT_TRUE(sysfsInterfaceKinds(folder.path() / "missing").empty());
}

TEST(LinuxNetworkInterfaces, KindsComeFromNetworkManagerWhileItRunsElseFromSysfs) {
    TempFolder folder;
    makeSysfs(folder.path(), {{"wlan0", "1", true, false, true}, {"eno1", "1", false, false, true}});
    const Kinds fromSysfs{{"eno1", InterfaceKind::wired}, {"wlan0", InterfaceKind::wireless}};
    const Kinds fromNetworkManager{{"en0", InterfaceKind::wireless}, {"eth0", InterfaceKind::wired}};
    enum class Bus { none, withoutNetworkManager, withNetworkManager };
    const struct {
        Bus bus;
        Kinds expected;
    } cases[] = {
        {Bus::none, fromSysfs},
        {Bus::withoutNetworkManager, fromSysfs},
        {Bus::withNetworkManager, fromNetworkManager},
    };
    for (const auto& c : cases) {
        std::optional<PrivateBus> bus;
        if (c.bus != Bus::none) bus.emplace();
        // Set before the fake service's thread starts, and restored after it has ended.
        ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                            bus ? bus->address() : "unix:path=/nonexistent/quillmoor-test-bus");
        std::optional<FakeNetworkManager> networkManager;
        if (c.bus == Bus::withNetworkManager)
            networkManager.emplace(bus->address(), std::vector<FakeNetworkManager::Device>{
                                                       {"en0", 2}, {"eth0", 1}, {"bridge100", 13}, {"", 1}, {"veth3", 20}});
        // The fake services answer on a thread of this busy process: far longer than a running service is given.
        LinuxNetworkInterfaces network(folder.path() / "net", testing::patience);
        EXPECT_EQ(network.interfaceKinds(), c.expected) << "case " << int(c.bus);
    }
}

TEST(LinuxNetworkInterfaces, MulticastDnsNameComesFromAvahiWhileItRuns) {
    enum class Bus { none, withoutAvahi, withAvahi };
    const struct {
        Bus bus;
        std::optional<std::string> expected;
    } cases[] = {
        {Bus::none, std::nullopt},
        {Bus::withoutAvahi, std::nullopt},
        {Bus::withAvahi, "desk-7.local"},
    };
    for (const auto& c : cases) {
        std::optional<PrivateBus> bus;
        if (c.bus != Bus::none) bus.emplace();
        ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                            bus ? bus->address() : "unix:path=/nonexistent/quillmoor-test-bus");
        std::optional<FakeAvahi> avahi;
        if (c.bus == Bus::withAvahi) avahi.emplace(bus->address(), "desk-7.local");
        LinuxNetworkInterfaces network("/sys/class/net", testing::patience);
        EXPECT_EQ(network.multicastDnsHostName(), c.expected) << "case " << int(c.bus);
    }
}

TEST(LinuxNetworkInterfaces, ListsEveryEntryWithItsFlagsAndNumericText) {
    const auto entries = LinuxNetworkInterfaces().interfaceAddresses();
    ASSERT_TRUE(entries.has_value());
    const auto loopback = std::find_if(entries->begin(), entries->end(), [](const InterfaceAddress& e) {
        return e.interface == "lo" && e.family == InterfaceAddress::Family::ipv4;
    });
    if (loopback == entries->end()) GTEST_SKIP() << "this machine's loopback interface has no IPv4 address";
    EXPECT_TRUE(loopback->loopback);
    EXPECT_EQ(loopback->numericHost, "127.0.0.1");
    for (const auto& entry : *entries) {
        const bool internet = entry.family == InterfaceAddress::Family::ipv4 || entry.family == InterfaceAddress::Family::ipv6;
        EXPECT_EQ(entry.numericHost.has_value(), internet) << entry.interface << " has text only for internet addresses";
    }
}

} // namespace
} // namespace quillmoor
