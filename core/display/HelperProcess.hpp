#pragma once

#include "platform/runtime/Clock.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quillmoor {

/// One child process with a pipe on its standard input and another on its standard output (standard error,
/// environment and working folder inherited), watched through a pidfd. Every descriptor is close-on-exec, so
/// nothing leaks into this or any other child. Waits go through the injectable clock.
class HelperProcess {
public:
    /// Called once, on the watching thread, when the child exits: its exit code, or the signal that ended it.
    using OnExit = std::function<void(int status)>;

    /// Throws std::system_error when the child cannot be started.
    static std::unique_ptr<HelperProcess> spawn(const std::string& path, const std::vector<std::string>& arguments,
                                                OnExit onExit);
    /// A child still running here is killed and reaped: a helper must never outlive its owner's hold on it.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;

    /// Reads up to a line feed (not kept), the end of the output or a read error, for at most `timeout` on
    /// `clock`. None when the time-out passed first or the bytes are not valid UTF-8.
    std::optional<std::string> readLine(Clock& clock, Clock::Duration timeout);
    /// Closes our end of the child's standard input; later calls do nothing.
    void closeInput();
    /// Sends the terminate signal and waits up to `grace` on `clock` for the child to exit; a child still
    /// running then is killed. Returns once it has exited.
    void terminate(Clock& clock, Clock::Duration grace);

private:
    HelperProcess() = default;
    void watch(OnExit onExit);
    bool waitForExit(Clock* clock, Clock::Duration limit);
    void killAndReap();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stopWatchingFd_ = -1;
    std::atomic<bool> reaped_{false};
    std::thread watcher_;
};

} // namespace quillmoor
