#include "core/display/HelperProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace quillmoor {

namespace {

// Straight system calls: the C library's wrappers are declared without C linkage in this version's header.
int openPidfd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }
int signalPidfd(int pidfd, int signal) { return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

/// An eventfd that a clock timer signals: a poll that includes it ends when the clock says the time is up.
/// The timer holds it weakly, so a late timer never writes to a descriptor that was closed and reused.
class ClockWake {
public:
    ClockWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~ClockWake() {
        timer_.cancel();
        close(fd_);
    }
    static std::shared_ptr<ClockWake> arm(Clock& clock, Clock::Duration delay) {
        auto wake = std::make_shared<ClockWake>();
        wake->timer_ = clock.schedule(delay, [weak = std::weak_ptr<ClockWake>(wake)] {
            if (auto self = weak.lock()) {
                const std::uint64_t one = 1;
                [[maybe_unused]] auto written = write(self->fd_, &one, sizeof one);
            }
        });
        return wake;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    TimerHandle timer_;
};

bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

/// The exit code of a child that exited, the signal's number for one that a signal ended.
int statusOf(const siginfo_t& info) { return info.si_status; }

} // namespace

std::unique_ptr<HelperProcess> HelperProcess::spawn(const std::string& path, const std::vector<std::string>& arguments,
                                                    OnExit onExit) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (pipe2(output, O_CLOEXEC) != 0) {
        const int error = errno;
        close(input[0]), close(input[1]);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The helper outlives calls and may outlive us: it keeps nothing of ours but its two pipes.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with the default dispositions and no blocked signals, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv0{path};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv0) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::unique_ptr<HelperProcess> process(new HelperProcess());
    const int spawned = posix_spawn(&process->pid_, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[0]);
    close(output[1]);
    process->stdinFd_ = input[1];
    process->stdoutFd_ = output[0];
    if (spawned != 0) {
        process->pid_ = -1;
        throw std::system_error(spawned, std::generic_category(), std::strerror(spawned));
    }
    process->pidfd_ = openPidfd(process->pid_);
    process->stopWatchingFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (process->pidfd_ < 0 || process->stopWatchingFd_ < 0) {
        const int error = errno;
        process->killAndReap();
        throw std::system_error(error, std::generic_category(), "cannot watch the child");
    }
    process->watch(std::move(onExit));
    return process;
}

void HelperProcess::watch(OnExit onExit) {
    watcher_ = std::thread([this, onExit = std::move(onExit)] {
        pollfd fds[2] = {{pidfd_, POLLIN, 0}, {stopWatchingFd_, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[1].revents != 0 || (fds[0].revents & POLLIN) == 0) return;
        siginfo_t info{};
        if (waitid(P_PIDFD, id_t(pidfd_), &info, WEXITED) != 0) return;
        reaped_ = true;
        if (onExit) onExit(statusOf(info));
    });
}

HelperProcess::~HelperProcess() {
    closeInput();
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(stopWatchingFd_, &one, sizeof one);
        watcher_.join();
    }
    killAndReap();
    closeFd(stdoutFd_);
    closeFd(pidfd_);
    closeFd(stopWatchingFd_);
}

void HelperProcess::killAndReap() {
    if (pid_ <= 0 || reaped_) return;
    if (pidfd_ >= 0) {
        signalPidfd(pidfd_, SIGKILL);
        siginfo_t info{};
        while (waitid(P_PIDFD, id_t(pidfd_), &info, WEXITED) != 0 && errno == EINTR) {
        }
    } else {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    reaped_ = true;
}

bool HelperProcess::isRunning() const {
    if (pid_ <= 0 || reaped_) return false;
    pollfd exited{pidfd_, POLLIN, 0};
    return poll(&exited, 1, 0) == 0;
}

std::optional<std::string> HelperProcess::readLine(Clock& clock, Clock::Duration timeout) {
    const auto wake = ClockWake::arm(clock, timeout);
    std::string line;
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {wake->fd(), POLLIN, 0}};
    while (true) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            char byte;
            const ssize_t got = read(stdoutFd_, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == '\n') break;
            line.push_back(byte);
            continue;
        }
        if (fds[1].revents != 0) return std::nullopt;
    }
    if (!isValidUtf8(line)) return std::nullopt;
    return line;
}

void HelperProcess::closeInput() { closeFd(stdinFd_); }

bool HelperProcess::waitForExit(Clock* clock, Clock::Duration limit) {
    std::shared_ptr<ClockWake> wake = clock ? ClockWake::arm(*clock, limit) : nullptr;
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    const int realLimit = clock ? -1 : int(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    while (true) {
        const int ready = poll(fds, 2, realLimit);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (fds[0].revents != 0) return true;
        if (fds[1].revents != 0) return false;
    }
}

void HelperProcess::terminate(Clock& clock, Clock::Duration grace) {
    if (!isRunning()) return;
    signalPidfd(pidfd_, SIGTERM);
    if (waitForExit(&clock, grace)) return;
    signalPidfd(pidfd_, SIGKILL);
    // A killed process is gone at once unless the kernel holds it in an uninterruptible wait.
    waitForExit(nullptr, std::chrono::seconds(5));
}

} // namespace quillmoor
