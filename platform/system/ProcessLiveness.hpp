#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quillmoor::ProcessLiveness {

/// Whether process `pid` still runs: it exists (ours or another user's) and has not ended. A process that has
/// ended but that its parent has not yet reaped (a zombie) holds nothing any more, so it does not count; its
/// reaping may come late, as when an init that reaps orphans now and then adopted it.
bool runs(pid_t pid);
/// The same, of the process that started at `startTime` (as `startTime` reads it): a process given the id since
/// does not count. A start of 0 stands for any.
bool runs(pid_t pid, std::uint64_t startTime);
/// When process `pid` started, in clock ticks since boot; none when it cannot be read.
std::optional<std::uint64_t> startTime(pid_t pid);

} // namespace quillmoor::ProcessLiveness
