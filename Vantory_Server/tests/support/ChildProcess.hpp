#pragma once

// A program a test starts and stops by its pid, its standard output read line by line. It dies with the test
// process, also when that one aborts, and its standard error goes nowhere, so a runner that waits for the
// test's output streams to close is never held up by it.

#include "testing/LineReader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor::testing {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int nothing = ::open("/dev/null", O_RDWR);
            ::dup2(nothing, 0);
            ::dup2(pipeFds[1], 1);
            ::dup2(nothing, 2);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        fd_ = pipeFds[0];
        reader_ = LineReader(fd_);
        if (pid_ < 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~ChildProcess() {
        ::kill(pid_, SIGTERM);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
        ::close(fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Reads lines until one equals `line`; false when none does within `limit`.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (auto next = readLine(deadline); next; next = readLine(deadline)) {
            if (*next == line) return true;
        }
        return false;
    }

    /// The next line; none when the program ends or says nothing more before `deadline`.
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline) {
        return reader_.readLine(deadline);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    LineReader reader_{-1};
};

} // namespace quillmoor::testing
