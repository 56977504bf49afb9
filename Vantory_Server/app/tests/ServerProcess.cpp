#include "Vantory_Server/app/tests/ServerProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quillmoor::testing {

ServerProcess::ServerProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& unset) {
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
        for (const auto& name : unset) ::unsetenv(name.c_str());
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(pipeFds[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    stderr_ = pipeFds[0];
    if (pid_ < 0) throw std::runtime_error("cannot start " + arguments[0]);
}

ServerProcess::~ServerProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    ::close(stderr_);
}

bool ServerProcess::readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{stderr_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, int(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t count = ::read(stderr_, buffer, sizeof buffer);
    if (count <= 0) return false;
    pending_.append(buffer, std::size_t(count));
    for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        lines_.push_back(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
    }
    return true;
}

std::optional<std::string> ServerProcess::waitForLine(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            if (lines_[checked].find(text) != std::string::npos) return lines_[checked];
        }
        if (!readSome(deadline)) return std::nullopt;
    }
}

void ServerProcess::signal(int number) const {
    if (!reaped_) ::kill(pid_, number);
}

std::optional<int> ServerProcess::waitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Reading also keeps a chatty program from blocking on a full pipe while it quits.
        if (!readSome(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
    }
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

} // namespace quillmoor::testing
