#pragma once

// A program a test starts and stops by its pid, its standard output read line by line. It dies with the test
// process, also when that one aborts, and its standard error goes nowhere, so a runner that waits for the
// test's output streams to close is never held up by it.

#include <fcntl.h>
#include <poll.h>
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
        for (;;) {
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string next = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return next;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, int(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t count = ::read(fd_, buffer, sizeof buffer);
            if (count <= 0) return std::nullopt;
            pending_.append(buffer, std::size_t(count));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

} // namespace quillmoor::testing
