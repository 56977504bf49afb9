#pragma once

namespace quillmoor {

/// The notification "com.veltar.quillmoor-server.reopen" between the copies of this program of one user: a
/// signal on the user's session bus, which a second launch posts before it exits.
class ReopenChannel {
public:
    /// Posts the notification with no arguments and returns once the bus has it, so the caller may exit at
    /// once. False when there is no session bus.
    static bool post();
};

} // namespace quillmoor
