// How long the server program takes to come up: from starting the process to its "listening on port" line on
// standard error, on a private Xvfb with a session bus of its own, each round with a fresh port and quit in
// order before the next. Then how long a second launch takes to hand over to a copy already running on the same
// session bus: from starting it to its exit. Beside both, in the same run, the floor any X program pays:
// xdpyinfo started, connected to the same display and run to its end.
//
//   quillmoor_startup [rounds]      (default 10)

#include "Vantory_Server/app/tests/ServerProcess.hpp"
#include "bench/BenchMachine.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/UdpSocket.hpp"
#include "testing/EnvironmentRanges.hpp"
#include "testing/PrivateXServer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using quillmoor::testing::ChildProcess;
using quillmoor::testing::PrivateXServer;
using quillmoor::testing::ServerProcess;
using quillmoor::testing::UdpSocket;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Desktop {
    PrivateXServer display{PrivateXServer::Kind::xvfb, 1920, 1080};
    ChildProcess bus{{"dbus-daemon", "--session", "--nofork", "--print-address=1"}};
    std::string busAddress;
    std::filesystem::path folder;

    Desktop() {
        const auto address = bus.readLine(Clock::now() + 30s);
        if (!address) throw std::runtime_error("the session bus did not start");
        busAddress = *address;
        char pattern[] = "/tmp/qstartup.XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a folder");
        folder = pattern;
    }
    ~Desktop() { std::filesystem::remove_all(folder); }
};

/// A port of QUILLMOOR_PORTS, or else one nobody listened on a moment ago.
std::uint16_t freshPort() {
    const std::uint16_t chosen = quillmoor::testing::choosePort(SOCK_DGRAM);
    return chosen ? chosen : UdpSocket::freePort();
}

std::map<std::string, std::string> serverEnvironment(const Desktop& desktop, std::uint16_t port) {
    std::filesystem::create_directories(desktop.folder / "config" / "Quillmoor");
    std::ofstream(desktop.folder / "config" / "Quillmoor" / "defaults.json") << R"({"host.port": )" << port << "}";
    return {
        {"DISPLAY", desktop.display.displayName()}, {"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress},
        {"XDG_DATA_HOME", desktop.folder / "data"}, {"XDG_CONFIG_HOME", desktop.folder / "config"},
        {"QT_QPA_PLATFORM", "xcb"},
    };
}

std::unique_ptr<ServerProcess> listeningServer(const Desktop& desktop) {
    const std::uint16_t port = freshPort();
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{QUILLMOOR_SERVER_PATH},
                                                  serverEnvironment(desktop, port),
                                                  std::vector<std::string>{"QUILLMOOR_SNAPSHOT"});
    if (!server->waitForLine("listening on port " + std::to_string(port) + " over QUIC", 60s))
        throw std::runtime_error("the server did not say it was listening");
    return server;
}

void quitInOrder(ServerProcess& server) {
    server.signal(SIGTERM);
    if (server.waitForExit(60s) != 0) throw std::runtime_error("the server did not quit in order");
}

double serverRound(const Desktop& desktop) {
    const auto start = Clock::now();
    const auto server = listeningServer(desktop);
    const auto listening = Clock::now();
    quitInOrder(*server);
    return milliseconds(listening - start);
}

// A second launch while `desktop` has a serving copy: process start to its exit after the hand-off.
double handOffRound(const Desktop& desktop) {
    const auto start = Clock::now();
    ServerProcess second({QUILLMOOR_SERVER_PATH}, serverEnvironment(desktop, freshPort()),
                         {"QUILLMOOR_SNAPSHOT"});
    if (second.waitForExit(60s) != 0) throw std::runtime_error("the second launch did not hand over");
    const auto ended = Clock::now();
    if (!second.waitForLine("is already running", 1s)) throw std::runtime_error("the second launch said nothing");
    return milliseconds(ended - start);
}

/// This process's environment with DISPLAY set to `display`.
std::vector<std::string> environmentOn(const std::string& display) {
    std::vector<std::string> variables{"DISPLAY=" + display};
    for (char** variable = environ; *variable; ++variable)
        if (std::string_view(*variable).rfind("DISPLAY=", 0) != 0) variables.emplace_back(*variable);
    return variables;
}

// Spawned rather than forked: a forked child would write out whatever this process's standard output still
// buffers, once more for every round.
double anchorRound(const Desktop& desktop) {
    std::vector<std::string> variables = environmentOn(desktop.display.displayName());
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char program[] = "xdpyinfo";
    char* arguments[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start xdpyinfo");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("xdpyinfo failed");
    return milliseconds(Clock::now() - start);
}

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-44s p50 %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu rounds)\n", what, times[times.size() / 2],
                times.front(), times.back(), times.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf("%s\n", quillmoor::bench::machineLine().c_str());
    try {
        Desktop desktop;
        // One round first, unmeasured: the first start reads the program and its libraries from disk.
        serverRound(desktop);
        std::vector<double> server, handOff, anchor;
        for (int round = 0; round < rounds; ++round) {
            server.push_back(serverRound(desktop));
            anchor.push_back(anchorRound(desktop));
        }
        {
            const auto serving = listeningServer(desktop);
            for (int round = 0; round < rounds; ++round) handOff.push_back(handOffRound(desktop));
            quitInOrder(*serving);
        }
        report("vantory-server, start to listening", server);
        report("second launch, start to hand-off and exit", handOff);
        report("xdpyinfo, start to end (anchor)", anchor);
        auto median = [](std::vector<double> times) {
            std::sort(times.begin(), times.end());
            return times[times.size() / 2];
        };
        std::printf("ratio of the medians: start %.1f×, hand-off %.1f×\n", median(server) / median(anchor),
                    median(handOff) / median(anchor));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
