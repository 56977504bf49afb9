#include "platform/system/ProcessIdentity.hpp"

#include "platform/system/ProcessLiveness.hpp"

#include <unistd.h>

namespace quillmoor {

ProcessIdentity ProcessIdentity::self() {
    return {::getpid(), ProcessLiveness::startTime(::getpid()).value_or(0)};
}

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid) {
    if (!ProcessLiveness::runs(pid)) return std::nullopt;
    const std::optional<std::uint64_t> start = ProcessLiveness::startTime(pid);
    if (!start) return std::nullopt;
    return ProcessIdentity{pid, *start};
}

bool ProcessIdentity::runs() const { return ProcessLiveness::runs(pid, startTime); }

bool ProcessIdentity::is(const ProcessIdentity& other) const {
    return pid == other.pid && (startTime == 0 || other.startTime == 0 || startTime == other.startTime);
}

} // namespace quillmoor
