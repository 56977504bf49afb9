// The namespace lister: in a network namespace of its own, makes interfaces the way this machine's kernel allows
// (veth pairs), then prints the addresses the host would offer, as the test of them reads them.
#include "Vantory_Server/engine/HostNetwork.hpp"
#include "platform/network/LinuxNetworkInterfaces.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace quillmoor;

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

/// Every interface above whose peer is up too. The kernel turns a link's carrier on in deferred work, a while
/// after both ends are up; until then the interface is not running and rightly left out.
const std::vector<std::string> runningInterfaces = {"en0", "en1", "en10", "en2", "utun4", "wg0", "bridge100", "eth0"};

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

bool isRunning(const std::string& name) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool running = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
    close(probe);
    return running;
}

/// Waits until every interface that can run does: far longer than the kernel takes even when it is busy.
bool waitUntilRunning() {
    for (int i = 0; i < 6000; ++i) {
        if (std::all_of(runningInterfaces.begin(), runningInterfaces.end(), isRunning)) return true;
        usleep(10'000);
    }
    return false;
}

/// A namespace of its own, its interfaces, then the addresses, one per line ("address <id> <label>"), or one
/// "skip <reason>" or "fail <reason>" line.
int listAddressesInNewNamespace() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::cout << "skip network namespaces are not allowed here: " << std::strerror(errno) << "\n";
        return 0;
    }
    // A sysfs of the new namespace, so that only its own interfaces are described; the host's mounts stay as
    // they are.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::cout << "skip cannot mount sysfs in a namespace here: " << std::strerror(errno) << "\n";
        return 0;
    }
    for (const auto& command : setupCommands) {
        if (!run(command)) {
            std::cout << "fail " << command << "\n";
            return 1;
        }
    }
    if (!waitUntilRunning()) {
        std::cout << "fail the interfaces' links did not come up\n";
        return 1;
    }
    try {
        // The test's NetworkManager answers on a thread of a process as busy as the machine: it is given far
        // longer than a running service would be.
        HostNetwork network(std::make_shared<LinuxNetworkInterfaces>("/sys/class/net", std::chrono::minutes(1)));
        for (const auto& address : network.currentAddresses())
            std::cout << "address " << address.id() << " " << address.interfaceName << "\n";
    } catch (const std::exception& error) {
        std::cout << "fail " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main() { return listAddressesInNewNamespace(); }
