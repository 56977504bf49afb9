#pragma once

#include <string>

namespace quillmoor::testing {

struct CommandResult {
    /// The wait status as `pclose` gives it; -1 when the command could not be started.
    int status = -1;
    std::string output;
};

/// Runs `command` with the shell and returns its standard output once it ends (the X tools, xclip, openssl).
CommandResult runCommand(const std::string& command);

} // namespace quillmoor::testing
