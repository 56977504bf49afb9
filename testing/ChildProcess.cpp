#include "testing/ChildProcess.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quillmoor::testing {
namespace {

using Clock = std::chrono::steady_clock;

/// The forked child's part: its environment and streams, then the program.
[[noreturn]] void becomeProgram(std::vector<char*>& argv, const ChildProcess::Options& options, int pipeWrite,
                                pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    for (const auto& name : options.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    const int nothing = ::open("/dev/null", O_RDWR);
    const bool readsOutput = options.read == ChildProcess::Stream::output;
    ::dup2(nothing, 0);
    ::dup2(readsOutput ? pipeWrite : nothing, 1);
    ::dup2(readsOutput ? nothing : pipeWrite, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : ChildProcess(arguments, Options{}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const Options& options)
    : stopSignal_(options.stopSignal) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) becomeProgram(argv, options, pipeFds[1], parent);
    ::close(pipeFds[1]);
    fd_ = pipeFds[0];
    reader_ = LineReader(fd_);
    if (pid_ < 0) {
        ::close(fd_);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::kill(pid_, stopSignal_);
        ::waitpid(pid_, &status_, 0);
    }
    ::close(fd_);
}

std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
    auto line = reader_.readLine(deadline);
    if (line) lines_.push_back(*line);
    return line;
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (auto next = readLine(deadline); next; next = readLine(deadline)) {
        if (*next == line) return true;
    }
    return false;
}

std::optional<std::string> ChildProcess::awaitLineContaining(const std::string& text, std::chrono::milliseconds limit) {
    const auto contains = [&](const std::string& line) { return line.find(text) != std::string::npos; };
    if (auto seen = std::find_if(lines_.begin(), lines_.end(), contains); seen != lines_.end()) return *seen;
    const auto deadline = Clock::now() + limit;
    for (auto next = readLine(deadline); next; next = readLine(deadline)) {
        if (contains(*next)) return next;
    }
    return std::nullopt;
}

void ChildProcess::signal(int number) const {
    if (!reaped_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!reaped_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        if (!readLine(std::min(deadline, Clock::now() + std::chrono::milliseconds(50))))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (readLine(Clock::now() + std::chrono::milliseconds(200))) {
    }
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

} // namespace quillmoor::testing
