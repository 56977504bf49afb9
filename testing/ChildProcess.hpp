#pragma once

// A program a test starts and stops by its pid, one of its output streams read line by line. It dies with the
// test process, also when that one aborts, and its other streams go nowhere, so a runner that waits for the
// test's output streams to close is never held up by it.

#include "testing/LineReader.hpp"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {

class ChildProcess {
public:
    enum class Stream { output, error };
    struct Options {
        /// Set on top of the test's own environment; an empty value sets an empty variable.
        std::map<std::string, std::string> environment;
        /// Removed from the test's own environment.
        std::vector<std::string> unset;
        /// The stream read line by line.
        Stream read = Stream::output;
        /// Sent when the process object goes while the program still runs.
        int stopSignal = SIGTERM;
    };

    /// Starts `arguments[0]`, searched for in PATH when it names no folder.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ChildProcess(const std::vector<std::string>& arguments, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Reads lines until one equals `line`; false when none does within `limit`.
    [[nodiscard]] bool waitForLine(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// The first line read, so far or from now, that contains `text`; none when the program ends or says
    /// nothing of the kind within `limit`.
    [[nodiscard]] std::optional<std::string> awaitLineContaining(const std::string& text, std::chrono::milliseconds limit);
    /// The next line; none when the program ends or says nothing more before `deadline`.
    [[nodiscard]] std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);
    /// Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    void signal(int number) const;
    /// The exit status once the program ended by itself; none when it did not end within `limit` or a signal
    /// ended it. Reads what the program still wrote meanwhile, so that a full pipe never holds it up.
    [[nodiscard]] std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(120));
    /// Whether the program has ended, by itself or by a signal, as far as a wait has seen.
    bool ended() const { return reaped_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int stopSignal_;
    bool reaped_ = false;
    int status_ = 0;
    LineReader reader_{-1};
    std::vector<std::string> lines_;
};

} // namespace quillmoor::testing
