#include "platform/system/ProcessLiveness.hpp"

#include <cerrno>
#include <fstream>
#include <signal.h>
#include <string>

namespace quillmoor::ProcessLiveness {

namespace {

/// The state letter of /proc/<pid>/stat; none when the file cannot be read. The command name before it is in
/// parentheses and may hold any character, so the state is read after the last ')'.
char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

} // namespace

bool runs(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // Without /proc a process that answers the signal counts as running.
    const char state = stateOf(pid);
    return state != 'Z' && state != 'X';
}

} // namespace quillmoor::ProcessLiveness
