#include "testing/bridge/BridgeProcess.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace quillmoor::testing {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMillis(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool readable(int fd, Clock::time_point deadline) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, remainingMillis(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Appends one read's worth to `into`; false at the end of the stream or on an error.
bool readSome(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
}

void writeAllOrThrow(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == ENOTSOCK) {
            const ssize_t plain = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (plain < 0 && errno == EINTR) continue;
            if (plain < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
            done += static_cast<std::size_t>(plain);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        done += static_cast<std::size_t>(count);
    }
}

// Takes `count` bytes from what `fd` has sent, reading more into `pending` as needed; fewer when the stream
// ends or the deadline passes.
std::string takeBytes(int fd, std::string& pending, std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pending.size() < count && readable(fd, deadline)) {
        if (!readSome(fd, pending)) break;
    }
    const std::size_t taken = std::min(count, pending.size());
    std::string result = pending.substr(0, taken);
    pending.erase(0, taken);
    return result;
}

// Takes the next line (without its newline) from what `fd` has sent; none when the stream ends or the deadline
// passes first.
std::optional<std::string> takeLine(int fd, std::string& pending, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (const auto newline = pending.find('\n'); newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        if (!readable(fd, deadline) || !readSome(fd, pending)) return std::nullopt;
    }
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

SocketFolder::SocketFolder() {
    char pattern[] = "/tmp/qmcp.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

SocketFolder::~SocketFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

BridgeProcess::BridgeProcess(const std::string& executable, const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& arguments) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(words.front().c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
}

BridgeProcess::~BridgeProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(input_);
    closeFd(output_);
    closeFd(error_);
}

void BridgeProcess::writeInput(const std::string& bytes) { writeAllOrThrow(input_, bytes); }

void BridgeProcess::closeInput() { closeFd(input_); }

std::string BridgeProcess::readOutput(std::size_t count, std::chrono::milliseconds limit) {
    return takeBytes(output_, outputSoFar_, count, limit);
}

std::optional<std::string> BridgeProcess::readOutputLine(std::chrono::milliseconds limit) {
    return takeLine(output_, outputSoFar_, limit);
}

BridgeResult BridgeProcess::finish(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    BridgeResult result;
    result.standardOutput = std::move(outputSoFar_);
    // Drain both streams until both end: they end when the process and anything it started have let go of them.
    std::vector<pollfd> streams{{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    std::string* sinks[] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0 && remainingMillis(deadline) > 0) {
        if (::poll(streams.data(), streams.size(), remainingMillis(deadline)) <= 0) continue;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            if (!readSome(streams[i].fd, *sinks[i])) {
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    if (open > 0) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

BridgeResult runBridge(const std::string& executable, const std::map<std::string, std::string>& environment) {
    BridgeProcess bridge(executable, environment);
    return bridge.finish();
}

ServerSide::~ServerSide() { close(); }

std::optional<std::string> ServerSide::readLine(std::chrono::milliseconds limit) {
    return takeLine(fd_, pending_, limit);
}

void ServerSide::write(const std::string& bytes) { writeAllOrThrow(fd_, bytes); }

std::string ServerSide::read(std::size_t count, std::chrono::milliseconds limit) {
    return takeBytes(fd_, pending_, count, limit);
}

bool ServerSide::seesEnd(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (readable(fd_, deadline)) {
        if (!readSome(fd_, pending_)) return true;
    }
    return false;
}

void ServerSide::close() { closeFd(fd_); }

ServerSocket::ServerSocket(std::string path) : path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("test socket path too long");
    std::memcpy(address.sun_path, path_.data(), path_.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
        throw std::runtime_error("cannot listen at " + path_ + ": " + std::strerror(errno));
    }
}

ServerSocket::~ServerSocket() {
    closeFd(fd_);
    ::unlink(path_.c_str());
}

std::unique_ptr<ServerSide> ServerSocket::accept(std::chrono::milliseconds limit) {
    if (!readable(fd_, Clock::now() + limit)) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<ServerSide>(fd);
}

ScriptedServer::ScriptedServer(std::string path, std::function<void(ServerSide&)> script)
    : socket_(std::move(path)), script_(std::move(script)) {
    thread_ = std::thread([this] {
        std::unique_ptr<ServerSide> side;
        while (!side && !stop_) side = socket_.accept(50ms);
        if (!side) return;
        seen_.accepted = true;
        seen_.hello = side->readLine();
        if (seen_.hello) script_(*side);
    });
}

ScriptedServer::~ScriptedServer() {
    if (thread_.joinable()) join();
}

ScriptedServer::Seen ScriptedServer::join() {
    stop_ = true;
    thread_.join();
    return seen_;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void copyExecutable(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

} // namespace quillmoor::testing
