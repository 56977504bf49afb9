// The addresses of a real network namespace, with interfaces made the way this machine's kernel allows (veth
// pairs), read by the namespace lister through the real system calls, sysfs and (in one case) NetworkManager on
// a private bus.
#include "testing/ChildProcess.hpp"
#include "testing/bus/FakeNetworkServices.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

using testing::ChildProcess;
using testing::FakeNetworkManager;
using testing::PrivateBus;
using testing::ScopedEnv;

/// What the lister reported: its lines, or one "skip <reason>" or "fail <reason>" line. It is a program of its
/// own, started afresh: a forked copy of this threaded test process could inherit a lock another thread held
/// (the allocator's) and wait on it forever.
std::string addressesInNewNamespace() {
    ChildProcess lister({QUILLMOOR_NAMESPACE_ADDRESSES});
    std::string text;
    // Far longer than the second or so this takes, so that a loaded machine never fails it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (const auto line = lister.readLine(deadline)) text += *line + "\n";
    return text.empty() ? "fail the lister said nothing\n" : text;
}

/// The report expected of the namespace's interfaces, sorted Ethernet and Wi-Fi names first, texts compared
/// character by character; lo, link-local, IPv6 and the down pair's addresses left out.
std::string expectedAddresses(const std::string& en0Label, const std::string& eth0Label) {
    return "address en0/192.168.1.20 " + en0Label + "\n" +
           "address en0/192.168.1.7 " + en0Label + "\n" +
           "address en1/10.0.1.2 en1\n"
           "address en10/10.0.10.2 en10\n"
           "address en2/10.0.2.2 en2\n"
           "address eth0/172.16.0.5 " + eth0Label + "\n" +
           "address bridge100/192.168.2.1 Bridge\n"
           "address utun4/10.8.0.2 VPN\n"
           "address wg0/10.9.0.2 VPN\n";
}

TEST(HostNetworkInNamespace, ListsUsableAddressesInOrderWithTheirLabels) {
    const struct {
        bool networkManager;
        std::string expected;
    } cases[] = {
        {false, expectedAddresses("en0", "eth0")},
        {true, expectedAddresses("Wi-Fi", "Ethernet")},
    };
    for (const auto& c : cases) {
        std::optional<PrivateBus> bus;
        if (c.networkManager) bus.emplace();
        // Set before the fake service's thread starts, and restored after it has ended.
        ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                            bus ? bus->address() : "unix:path=/nonexistent/quillmoor-test-bus");
        std::optional<FakeNetworkManager> networkManager;
        if (c.networkManager)
            networkManager.emplace(bus->address(),
                                   std::vector<FakeNetworkManager::Device>{{"en0", 2}, {"eth0", 1}, {"en1", 20}});
        const std::string seen = addressesInNewNamespace();
        if (seen.starts_with("skip ")) GTEST_SKIP() << seen.substr(5);
        EXPECT_EQ(seen, c.expected) << (c.networkManager ? "with NetworkManager" : "without a system bus");
    }
}

} // namespace
} // namespace quillmoor
