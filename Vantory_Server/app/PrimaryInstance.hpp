#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

/// Finds the copy of this program that serves this user's desktop session: only one copy may hold the agent
/// socket and the listening port, so a later launch hands over to it. A copy counts only where the hand-off can
/// reach it, on the session bus the reopen notification travels on.
class PrimaryInstance {
public:
    /// What a process is compared by.
    struct Process {
        pid_t pid = 0;
        uid_t uid = 0;
        /// The executable's path; a replaced file keeps its old path.
        std::string executable;
        /// The start time in clock ticks since boot; none when the system does not say.
        std::optional<std::uint64_t> startTime;
    };

    /// Whether the hand-off can reach a process (it is on this copy's session bus); asked only of candidates.
    /// Without one every process counts.
    using Reachable = std::function<bool(pid_t)>;

    /// The running copy that should serve instead of this process, from the real process list.
    static std::optional<pid_t> find(const Reachable& reachable = {});

    /// The first process under `procRoot`, in the order the folder lists them, that runs `self`'s executable
    /// for `self`'s user, has not terminated, started earlier than `self` (or at the same tick with a lower
    /// pid), and is `reachable`. A process whose start time is unknown counts as earlier; `self` without one
    /// counts as the latest.
    static std::optional<pid_t> find(const std::filesystem::path& procRoot, const Process& self,
                                     const Reachable& reachable = {});

    /// `pid` as the process list describes it; none when it is gone, has terminated or cannot be read.
    static std::optional<Process> read(const std::filesystem::path& procRoot, pid_t pid);
};

} // namespace quillmoor
