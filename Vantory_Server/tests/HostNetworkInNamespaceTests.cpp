// The addresses of a real network namespace, with interfaces made the way this machine's kernel allows (veth
// pairs), read through the real system calls, sysfs and (in one case) NetworkManager on a private bus.
#include "Vantory_Server/engine/HostNetwork.hpp"
#include "platform/network/LinuxNetworkInterfaces.hpp"
#include "platform/network/tests/support/FakeNetworkServices.hpp"
#include "platform/network/tests/support/PrivateBus.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <sstream>

extern char** environ;

namespace quillmoor {
namespace {

using testing::FakeNetworkManager;
using testing::PrivateBus;
using testing::ScopedEnv;

// en5 is up but its peer en6 is down, so en5 is not running; en1 also has a link-local address and en0 an
// IPv6 one.
const std::vector<std::string> setupCommands = {
    "ip link set lo up",
    "ip link add en0 type veth peer name en1",
    "ip link add en10 type veth peer name en2",
    "ip link add utun4 type veth peer name wg0",
    "ip link add bridge100 type veth peer name eth0",
    "ip link add en5 type veth peer name en6",
    "ip addr add 192.168.1.7/24 dev en0",
    "ip addr add 192.168.1.20/24 dev en0",
    "ip addr add fd00::7/64 dev en0 nodad",
    "ip addr add 10.0.1.2/24 dev en1",
    "ip addr add 169.254.7.7/16 dev en1",
    "ip addr add 10.0.10.2/24 dev en10",
    "ip addr add 10.0.2.2/24 dev en2",
    "ip addr add 10.8.0.2/24 dev utun4",
    "ip addr add 10.9.0.2/24 dev wg0",
    "ip addr add 192.168.2.1/24 dev bridge100",
    "ip addr add 172.16.0.5/16 dev eth0",
    "ip addr add 10.0.5.1/24 dev en5",
    "ip addr add 10.0.6.1/24 dev en6",
    "ip link set en0 up",
    "ip link set en1 up",
    "ip link set en10 up",
    "ip link set en2 up",
    "ip link set utun4 up",
    "ip link set wg0 up",
    "ip link set bridge100 up",
    "ip link set eth0 up",
    "ip link set en5 up",
};

bool run(const std::string& command) {
    std::istringstream words(command);
    std::vector<std::string> arguments{std::istream_iterator<std::string>(words), {}};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void say(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

/// In the forked child: a namespace of its own, its interfaces, then the addresses, one per line
/// ("address <id> <label>"), or one "skip <reason>" or "fail <reason>" line.
[[noreturn]] void listAddressesInNewNamespace(int out) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        say(out, std::string("skip network namespaces are not allowed here: ") + std::strerror(errno) + "\n");
        _exit(0);
    }
    // A sysfs of the new namespace, so that only its own interfaces are described; the host's mounts stay as
    // they are.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        say(out, std::string("skip cannot mount sysfs in a namespace here: ") + std::strerror(errno) + "\n");
        _exit(0);
    }
    for (const auto& command : setupCommands) {
        if (!run(command)) {
            say(out, "fail " + command + "\n");
            _exit(1);
        }
    }
    try {
        HostNetwork network(std::make_shared<LinuxNetworkInterfaces>());
        for (const auto& address : network.currentAddresses())
            say(out, "address " + address.id() + " " + address.interfaceName + "\n");
    } catch (const std::exception& error) {
        say(out, std::string("fail ") + error.what() + "\n");
        _exit(1);
    }
    _exit(0);
}

std::string readAll(int fd, pid_t child) {
    std::string text;
    char buffer[512];
    pollfd ready{fd, POLLIN, 0};
    // Far longer than the few milliseconds this takes, so that a loaded machine never fails it.
    while (poll(&ready, 1, 120'000) == 1) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    kill(child, SIGKILL);
    return text;
}

/// What the child reported, or the reason it could not run.
std::string addressesInNewNamespace() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return "fail pipe\n";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        listAddressesInNewNamespace(ends[1]);
    }
    close(ends[1]);
    const std::string text = child > 0 ? readAll(ends[0], child) : "fail fork\n";
    close(ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return text;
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
        std::optional<FakeNetworkManager> networkManager;
        if (c.networkManager) {
            bus.emplace();
            networkManager.emplace(bus->address(),
                                   std::vector<FakeNetworkManager::Device>{{"en0", 2}, {"eth0", 1}, {"en1", 20}});
        }
        ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                            bus ? bus->address() : "unix:path=/nonexistent/quillmoor-test-bus");
        const std::string seen = addressesInNewNamespace();
        if (seen.starts_with("skip ")) GTEST_SKIP() << seen.substr(5);
        EXPECT_EQ(seen, c.expected) << (c.networkManager ? "with NetworkManager" : "without a system bus");
    }
}

} // namespace
} // namespace quillmoor
