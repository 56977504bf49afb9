#pragma once

// The load another program puts on the machine, for benchmarks that must hold their figure on a busy one.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <iterator>

extern char** environ;

namespace quillmoor::bench {

// Four shells spinning in a loop, stopped when this goes. They run in a session of their own, as another
// program would, so that a scheduler that shares the processor out by session (Linux's autogroup) treats them
// as it would treat that program.
class BusyCores {
public:
    BusyCores() {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("while :; do :; done"),
                        nullptr};
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        for (pid_t& pid : pids_)
            if (::posix_spawnp(&pid, "sh", nullptr, &attributes, argv, environ) != 0) pid = -1;
        ::posix_spawnattr_destroy(&attributes);
    }
    ~BusyCores() {
        for (pid_t pid : pids_)
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    bool ok() const {
        return std::all_of(std::begin(pids_), std::end(pids_), [](pid_t pid) { return pid > 0; });
    }

private:
    pid_t pids_[4] = {};
};

} // namespace quillmoor::bench
