#include "Vantory_Server/engine/HostNetwork.hpp"
#include "platform/network/NetworkInterfaces.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillmoor {
namespace {

using Family = InterfaceAddress::Family;

InterfaceAddress entry(std::string interface, std::string text, Family family = Family::ipv4, bool up = true,
                       bool running = true, bool loopback = false) {
    return {std::move(interface), family, up, running, loopback, std::move(text)};
}

/// The system as a test sets it up; counts how often the interface kinds are asked for.
class ScriptedNetwork final : public NetworkInterfaces {
public:
    std::optional<std::vector<InterfaceAddress>> entries = std::vector<InterfaceAddress>{};
    std::map<std::string, InterfaceKind> kinds;
    std::optional<std::string> multicastName;
    std::string kernelName = "desk";
    std::atomic<int> kindQueries{0};

    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() override { return entries; }
    std::map<std::string, InterfaceKind> interfaceKinds() override {
        ++kindQueries;
        return kinds;
    }
    std::optional<std::string> multicastDnsHostName() override { return multicastName; }
    std::string hostName() override { return kernelName; }
};

std::vector<std::string> ids(const std::vector<NetworkAddress>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.id());
    return out;
}

TEST(HostNetwork, KeepsOnlyIPv4AddressesOfInterfacesThatAreUpAndRunning) {
    auto system = std::make_shared<ScriptedNetwork>();
    InterfaceAddress noAddress = entry("en3", "");
    noAddress.family.reset();
    noAddress.numericHost.reset();
    InterfaceAddress noText = entry("en4", "");
    noText.numericHost.reset();
    system->entries = std::vector<InterfaceAddress>{
        entry("lo", "127.0.0.1", Family::ipv4, true, true, true),
        entry("en0", "192.168.1.7"),
        entry("en0", "fe80::1", Family::ipv6),
        entry("en0", "", Family::other),
        entry("en1", "10.0.0.2", Family::ipv4, false, false),
        entry("en2", "10.0.0.3", Family::ipv4, true, false),
        entry("en5", "10.0.0.4", Family::ipv4, false, true),
        entry("en6", "169.254.10.20"),
        entry("en7", "169.25.4.1"),
        noAddress,
        noText,
    };
    EXPECT_EQ(ids(HostNetwork(system).currentAddresses()), (std::vector<std::string>{"en0/192.168.1.7", "en7/169.25.4.1"}));
}

TEST(HostNetwork, NoListOrNoUsableInterfaceGivesNoAddresses) {
    const std::optional<std::vector<InterfaceAddress>> lists[] = {
        std::nullopt,
        std::vector<InterfaceAddress>{},
        std::vector<InterfaceAddress>{entry("lo", "127.0.0.1", Family::ipv4, true, true, true)},
    };
    for (const auto& list : lists) {
        auto system = std::make_shared<ScriptedNetwork>();
        system->entries = list;
        EXPECT_TRUE(HostNetwork(system).currentAddresses().empty());
    }
}

TEST(HostNetwork, LabelsInterfacesByTheSystemsNameElseByKind) {
    const struct {
        std::string interface;
        std::optional<InterfaceKind> kind;
        std::string label;
    } cases[] = {
        {"en0", InterfaceKind::wireless, "Wi-Fi"},  {"wlp3s0", InterfaceKind::wireless, "Wi-Fi"},
        {"eth0", InterfaceKind::wired, "Ethernet"}, {"wg1", InterfaceKind::wired, "Ethernet"},
        {"utun4", {}, "VPN"},                       {"ipsec0", {}, "VPN"},
        {"ppp0", {}, "VPN"},                        {"tun0", {}, "VPN"},
        {"tap3", {}, "VPN"},                        {"wg0", {}, "VPN"},
        {"bridge100", {}, "Bridge"},                {"br-5f2a", {}, "Bridge"},
        {"virbr0", {}, "Bridge"},                   {"docker0", {}, "Bridge"},
        {"en1", {}, "en1"},                         {"veth7", {}, "veth7"},
    };
    auto system = std::make_shared<ScriptedNetwork>();
    std::vector<InterfaceAddress> entries;
    int host = 1;
    for (const auto& c : cases) {
        entries.push_back(entry(c.interface, "10.1.0." + std::to_string(host++)));
        if (c.kind) system->kinds[c.interface] = *c.kind;
    }
    system->entries = entries;
    std::map<std::string, std::string> labels;
    for (const auto& address : HostNetwork(system).currentAddresses()) labels[address.interface] = address.interfaceName;
    for (const auto& c : cases) EXPECT_EQ(labels[c.interface], c.label) << c.interface;
}

TEST(HostNetwork, OrdersEthernetAndWifiFirstThenComparesNamesAndAddressesAsText) {
    auto system = std::make_shared<ScriptedNetwork>();
    system->entries = std::vector<InterfaceAddress>{
        entry("wg0", "10.9.0.2"),      entry("utun4", "10.8.0.2"),  entry("en2", "10.0.2.2"),
        entry("bridge100", "192.168.2.1"), entry("en0", "192.168.1.7"), entry("wlan0", "10.3.0.1"),
        entry("en0", "192.168.1.20"),  entry("eth0", "172.16.0.5"), entry("en10", "10.0.10.2"),
        entry("docker0", "172.17.0.1"),
    };
    EXPECT_EQ(ids(HostNetwork(system).currentAddresses()),
              (std::vector<std::string>{"en0/192.168.1.20", "en0/192.168.1.7", "en10/10.0.10.2", "en2/10.0.2.2",
                                        "eth0/172.16.0.5", "wlan0/10.3.0.1", "bridge100/192.168.2.1",
                                        "docker0/172.17.0.1", "utun4/10.8.0.2", "wg0/10.9.0.2"}));
    const NetworkAddress same{"10.0.0.1", "en0", "Wi-Fi"};
    EXPECT_FALSE(addressOrder(same, same));
}

TEST(HostNetwork, ALabelStaysOnceWorkedOutAndTheSystemIsAskedOnlyForMissingOnes) {
    auto system = std::make_shared<ScriptedNetwork>();
    system->entries = std::vector<InterfaceAddress>{entry("en0", "10.0.0.1"), entry("en0", "10.0.0.2"),
                                                    entry("utun4", "10.8.0.2")};
    system->kinds = {{"en0", InterfaceKind::wireless}};
    HostNetwork network(system);

    auto first = network.currentAddresses();
    EXPECT_EQ(system->kindQueries, 1) << "asked once for the whole list";
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].interfaceName, "Wi-Fi");
    EXPECT_EQ(first[2].interfaceName, "VPN");

    system->kinds = {{"en0", InterfaceKind::wired}, {"utun4", InterfaceKind::wired}, {"en1", InterfaceKind::wired}};
    EXPECT_EQ(network.currentAddresses(), first);
    EXPECT_EQ(system->kindQueries, 1) << "every label was known";

    system->entries->push_back(entry("en1", "10.0.1.1"));
    const auto third = network.currentAddresses();
    EXPECT_EQ(system->kindQueries, 2);
    ASSERT_EQ(third.size(), 4u);
    EXPECT_EQ(third[0].interfaceName, "Wi-Fi");
    EXPECT_EQ(third[2], (NetworkAddress{"10.0.1.1", "en1", "Ethernet"}));
    EXPECT_EQ(third[3].interfaceName, "VPN");
}

TEST(HostNetwork, CallersOnSeveralThreadsSeeTheSameLabels) {
    auto system = std::make_shared<ScriptedNetwork>();
    std::vector<InterfaceAddress> entries;
    for (int i = 0; i < 40; ++i) entries.push_back(entry("en" + std::to_string(i), "10.0.0." + std::to_string(i + 1)));
    system->entries = entries;
    system->kinds = {{"en7", InterfaceKind::wireless}};
    HostNetwork network(system);
    std::vector<std::vector<NetworkAddress>> seen(4);
    std::vector<std::thread> threads;
    for (auto& result : seen) threads.emplace_back([&] { result = network.currentAddresses(); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : seen) EXPECT_EQ(result, seen.front());
    EXPECT_EQ(seen.front().size(), 40u);
}

TEST(HostNetwork, LocalHostNameIsTheMulticastNameElseTheKernelsName) {
    const struct {
        std::optional<std::string> multicast;
        std::string expected;
    } cases[] = {{"desk-7.local", "desk-7.local"}, {std::nullopt, "desk"}};
    for (const auto& c : cases) {
        auto system = std::make_shared<ScriptedNetwork>();
        system->multicastName = c.multicast;
        EXPECT_EQ(HostNetwork(system).localHostName(), c.expected);
    }
}

TEST(NetworkAddress, IdentityAndHashUseAllFields) {
    const NetworkAddress a{"10.0.0.1", "en0", "Wi-Fi"}, relabelled{"10.0.0.1", "en0", "Ethernet"};
    EXPECT_EQ(a.id(), "en0/10.0.0.1");
    EXPECT_NE(a, relabelled);
    EXPECT_EQ(NetworkAddressHash()(a), NetworkAddressHash()(NetworkAddress(a)));
    EXPECT_NE(NetworkAddressHash()(a), NetworkAddressHash()(relabelled));
}

} // namespace
} // namespace quillmoor
