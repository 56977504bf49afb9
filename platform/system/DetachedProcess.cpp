#include "platform/system/DetachedProcess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillmoor::DetachedProcess {

namespace {

// The host may keep huge pages off for its own memory; a program it starts gets the system's choice. The setting
// passes to a child through the memory it is started in, so it is lifted for the moment of the spawn.
int spawnWithTheSystemsHugePages(const std::function<int()>& spawn) {
    static std::mutex spawning;
    std::lock_guard guard(spawning);
    const bool hostKeepsThemOff = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1;
    if (hostKeepsThemOff) ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    const int status = spawn();
    if (hostKeepsThemOff) ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    return status;
}

} // namespace

std::int64_t spawn(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw std::runtime_error("no program to run");
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // A descriptor some library opened without close-on-exec, or one opened while another thread spawned,
    // must not reach the program: it could hold an agent's session or keep a peer waiting after we are gone.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program starts with the signals as a program expects them, whatever the host ignores or blocks for
    // itself (a broken pipe, for one, must end a shell pipeline the program runs).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int status = spawnWithTheSystemsHugePages(
        [&] { return posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ); });
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error(std::strerror(status));
    // The program outlives nothing of ours but must not stay a zombie when it quits first.
    std::thread([pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

} // namespace quillmoor::DetachedProcess
