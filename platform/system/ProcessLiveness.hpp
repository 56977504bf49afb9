#pragma once

#include <sys/types.h>

namespace quillmoor::ProcessLiveness {

/// Whether process `pid` still runs: it exists (ours or another user's) and has not ended. A process that has
/// ended but that its parent has not yet reaped (a zombie) holds nothing any more, so it does not count; its
/// reaping may come late, as when an init that reaps orphans now and then adopted it.
bool runs(pid_t pid);

} // namespace quillmoor::ProcessLiveness
