#pragma once

// The program as a service manager or a terminal starts it: its own environment on top of the test's, its
// standard error read line by line. Killed with the test process if that one dies first.

#include "testing/ChildProcess.hpp"

#include <csignal>

namespace quillmoor::testing {

class ServerProcess : public ChildProcess {
public:
    /// Starts `arguments[0]` with `environment` set (an empty value sets an empty variable) and `unset` removed.
    ServerProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::vector<std::string>& unset = {})
        : ChildProcess(arguments, {environment, unset, Stream::error, SIGKILL}) {}

    /// Reads standard error until a line contains `text`; that line, or none when the program ends or says
    /// nothing of the kind within `limit`.
    [[nodiscard]] std::optional<std::string> waitForLine(const std::string& text,
                                           std::chrono::seconds limit = std::chrono::seconds(120)) {
        return awaitLineContaining(text, limit);
    }
};

} // namespace quillmoor::testing
