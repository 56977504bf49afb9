#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quillmoor {

/// A process as the marks it leaves on a shared server name it: its id and the moment it started, so that another
/// process given the same id later (ids wrap within minutes on a busy machine) is not taken for it.
struct ProcessIdentity {
    pid_t pid = 0;
    /// When the process started, in clock ticks since boot; 0 when unknown, as in marks of older versions, which
    /// name their owner by its id alone.
    std::uint64_t startTime = 0;

    /// This process.
    static ProcessIdentity self();
    /// The process that has id `pid` now; none when there is none.
    static std::optional<ProcessIdentity> of(pid_t pid);

    /// Whether the process still runs (`ProcessLiveness::runs`), and is the one that started then when known.
    bool runs() const;
    /// Whether both name the same process: the same id, and the same start where both know it.
    bool is(const ProcessIdentity& other) const;

    bool operator==(const ProcessIdentity&) const = default;
};

} // namespace quillmoor
