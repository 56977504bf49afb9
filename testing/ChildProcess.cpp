#include "testing/ChildProcess.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillmoor::testing {
namespace {

using Clock = std::chrono::steady_clock;

/// The program's environment: the test's own, less `unset`, with `environment` on top, as "NAME=value" texts.
std::vector<std::string> environmentOf(const ChildProcess::Options& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : options.unset) variables.erase(name);
    for (const auto& [name, value] : options.environment) variables[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
    return texts;
}

/// The file `name` names: itself when it names a folder, else the first executable of that name in the folders
/// of `path` (the C library's default ones when there is no PATH); `name` itself when there is none, for the
/// start to fail as it would.
std::string programFile(const std::string& name, std::optional<std::string> path) {
    if (name.find('/') != std::string::npos) return name;
    if (!path) path = "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const auto end = path->find(':', start);
        const std::string folder = path->substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return name;
        start = end + 1;
    }
}

/// The forked child's part: its streams, then the program. A child of a process with threads may only make
/// calls that take no lock until it runs the program: a lock another thread held when the process forked (the
/// environment's, say) is never let go in the child, and the program would never start.
[[noreturn]] void becomeProgram(const char* file, char* const* argv, char* const* environment, int pipeWrite,
                                bool readsOutput, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, 0);
    ::dup2(readsOutput ? pipeWrite : nothing, 1);
    ::dup2(readsOutput ? nothing : pipeWrite, 2);
    ::execve(file, argv, environment);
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
    std::vector<std::string> variables = environmentOf(options);
    std::vector<char*> environment;
    std::optional<std::string> path;
    for (auto& variable : variables) {
        environment.push_back(variable.data());
        if (variable.rfind("PATH=", 0) == 0) path = variable.substr(5);
    }
    environment.push_back(nullptr);
    const std::string file = programFile(arguments.at(0), path);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0)
        becomeProgram(file.c_str(), argv.data(), environment.data(), pipeFds[1],
                      options.read == ChildProcess::Stream::output, parent);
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
