#pragma once

#include <string>

namespace quillmoor {

/// What decides whether a virtual display may be made on one RandR output: whether it is free of everyone else's
/// use. An output that drives nothing is free when no monitor hangs on it (disconnected), when a virtual display
/// of ours lit it before (our mark says it is free again), or when it belongs to a driver that reports an output
/// "connected" for good once it has been lit, where "connected" says nothing of a monitor.
struct OutputStanding {
    /// What our mark on the output says.
    enum class Mark {
        /// None: the output was never lit by us.
        none,
        /// A virtual display of ours lit it and has let it go.
        free,
        /// A virtual display holds it, or a dead helper left it lit.
        held,
    };

    std::string name;
    bool connected = false;
    /// Whether it has a CRTC (it shows something).
    bool lit = false;
    Mark mark = Mark::none;

    bool spare() const;
};

} // namespace quillmoor
