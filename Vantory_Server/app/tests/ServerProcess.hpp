#pragma once

// The program as a service manager or a terminal starts it: its own environment on top of the test's, its
// standard error read line by line. Killed with the test process if that one dies first.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {

class ServerProcess {
public:
    /// Starts `arguments[0]` with `environment` set (an empty value sets an empty variable) and `unset` removed.
    ServerProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::vector<std::string>& unset = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Reads standard error until a line contains `text`; that line, or none when the program ends or says
    /// nothing of the kind within `limit`.
    std::optional<std::string> waitForLine(const std::string& text,
                                           std::chrono::seconds limit = std::chrono::seconds(120));

    /// Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    void signal(int number) const;

    /// The exit status once the program ended by itself; none when it did not end within `limit` or a signal
    /// ended it. Reads what the program still wrote meanwhile.
    std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(120));

private:
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stderr_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string pending_;
    std::vector<std::string> lines_;
};

} // namespace quillmoor::testing
