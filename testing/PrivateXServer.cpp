#include "testing/PrivateXServer.hpp"

#include "testing/EnvironmentRanges.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::testing {

namespace {

// Where the server writes its display number.
constexpr int serverDisplayFd = 3;

std::string readDisplayNumber(int fd, pid_t pid) {
    std::string number;
    for (int waited = 0; waited < 10000;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready == 0) {
            waited += 100;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("the X server exited at start");
            continue;
        }
        char buffer[16];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        number.append(buffer, std::size_t(got));
        if (number.find('\n') != std::string::npos) return number.substr(0, number.find('\n'));
    }
    throw std::runtime_error("the X server did not report its display");
}

// QUILLMOOR_X_SERVER=xorg runs the tests written for Xvfb on Xorg with the dummy driver, whose outputs and
// extensions are those of a real desktop's server, and whose keys are numbered otherwise.
PrivateXServer::Kind chosen(PrivateXServer::Kind kind) {
    const char* server = std::getenv("QUILLMOOR_X_SERVER");
    if (kind == PrivateXServer::Kind::xvfb && server && std::string(server) == "xorg")
        return PrivateXServer::Kind::xorgDummy;
    return kind;
}

} // namespace

PrivateXServer::PrivateXServer(Kind asked, int width, int height, const std::vector<std::string>& extraArguments) {
    const Kind kind = chosen(asked);
    char scratchTemplate[] = "/tmp/quillmoor-x-XXXXXX";
    if (!mkdtemp(scratchTemplate)) throw std::runtime_error("cannot make a scratch folder");
    scratch_ = scratchTemplate;

    std::vector<std::string> args;
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (kind == Kind::xvfb || kind == Kind::xvfbAlone) {
        args = {"Xvfb", "-displayfd", std::to_string(serverDisplayFd), "-screen", "0", size, "-noreset", "-nolisten",
                "tcp", "+extension", "RANDR"};
    } else {
        writeXorgConfig(width, height);
        args = {"Xorg", "-displayfd", std::to_string(serverDisplayFd), "-noreset", "-nolisten", "tcp", "-config",
                scratch_ + "/xorg.conf", "-configdir", scratch_ + "/conf.d", "-logfile", scratch_ + "/xorg.log"};
    }
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    launchOnAFreeDisplay(args);
}

void PrivateXServer::launchOnAFreeDisplay(const std::vector<std::string>& args) {
    const auto range = displayRange();
    if (!range) {
        launch(args);
        return;
    }
    // A number another server holds makes this one exit at start: the next number is tried.
    for (int number = range->first; number <= range->second; ++number) {
        auto numbered = args;
        numbered.insert(numbered.begin() + 1, ":" + std::to_string(number));
        try {
            launch(numbered);
            return;
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no display of QUILLMOOR_X_DISPLAYS was free");
}

void PrivateXServer::launch(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The server writes its display number to this descriptor: the child must inherit it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], serverDisplayFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch_ + "/server.log").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned));
    }
    try {
        displayName_ = ":" + readDisplayNumber(fds[0], pid_);
    } catch (...) {
        close(fds[0]);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw;
    }
    close(fds[0]);
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(100 * 1000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

// The screen starts in a 60 Hz mode of the size asked for, which Xorg's own modes do not always have (2560x1440).
void PrivateXServer::writeXorgConfig(int width, int height) {
    std::filesystem::create_directories(scratch_ + "/conf.d");
    std::ofstream config(scratch_ + "/xorg.conf");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const int horizontalTotal = width + 24, verticalTotal = height + 3;
    config << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
           << "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
           << "  Modeline \"" << size << "_60\" " << double(horizontalTotal) * verticalTotal * 60 / 1e6 << " " << width
           << " " << width + 8 << " " << width + 16 << " " << horizontalTotal << " " << height << " " << height + 1
           << " " << height + 2 << " " << verticalTotal << "\n  Option \"PreferredMode\" \"" << size << "_60\"\n"
           << "EndSection\n"
           << "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
           << "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual 3840 2160\n    Modes \""
           << size << "_60\"\n  EndSubSection\nEndSection\n"
           << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\nEndSection\n";
}

} // namespace quillmoor::testing
