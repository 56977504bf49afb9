#include "platform/system/ProcessLiveness.hpp"

#include <cerrno>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>

namespace quillmoor::ProcessLiveness {

namespace {

/// What /proc/<pid>/stat says of a process's end and start.
struct Stat {
    char state = 0;
    std::uint64_t startTime = 0;
};

/// None when the file cannot be read. The command name before the fields is in parentheses and may hold any
/// character, so the fields are read after the last ')': the state first, the start time 19 fields later.
std::optional<Stat> statOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    Stat stat;
    std::string skipped;
    if (!(fields >> stat.state)) return std::nullopt;
    for (int i = 0; i < 18; ++i) fields >> skipped;
    if (!(fields >> stat.startTime)) return std::nullopt;
    return stat;
}

} // namespace

bool runs(pid_t pid) { return runs(pid, 0); }

bool runs(pid_t pid, std::uint64_t startTime) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // Without /proc a process that answers the signal counts as running, whatever its start.
    const std::optional<Stat> stat = statOf(pid);
    if (!stat) return true;
    if (stat->state == 'Z' || stat->state == 'X') return false;
    return startTime == 0 || stat->startTime == startTime;
}

std::optional<std::uint64_t> startTime(pid_t pid) {
    const std::optional<Stat> stat = statOf(pid);
    if (!stat) return std::nullopt;
    return stat->startTime;
}

} // namespace quillmoor::ProcessLiveness
