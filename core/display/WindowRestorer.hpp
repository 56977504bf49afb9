#pragma once

#include "core/display/WindowSnapshot.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quillmoor {

class WindowAccess;

/// Records where the other applications' windows are and moves them from one display rectangle to another, so
/// that windows follow the desktop when a virtual display takes over and come back when it goes. Remembers the
/// largest size each window has had, so a window squeezed onto a small display grows back on a large one.
/// The window calls block, so owners call it on their own queues; the lock guards only the size memory and is
/// never held across a window call.
class WindowRestorer {
public:
    explicit WindowRestorer(std::shared_ptr<WindowAccess> windows);

    /// Whether this process may move other applications' windows.
    bool isTrusted() const;

    /// Whether a snapshot takes this process's own windows too.
    enum class OwnWindows { left, taken };

    /// The windows of other applications whose top-left corner lies in `displayBounds` (minimum edges inside,
    /// maximum edges not), and this process's too when `own` says so, in the order found; remembers each one's
    /// size when it is the largest seen.
    std::vector<WindowSnapshot> snapshot(const DisplayRect& displayBounds, OwnWindows own = OwnWindows::left);
    /// Moves each window from `from` to `to` (size first, then position); returns how many moved.
    int restore(const std::vector<WindowSnapshot>& snapshots, const DisplayRect& from, const DisplayRect& to);
    /// The frame a window of `frame` with the remembered size `desired` is given when moved from `from` to `to`:
    /// mapped and kept inside `to`, at its remembered size where `to` allows; `frame` itself when `to` is `from`.
    static DisplayRect plan(const DisplayRect& frame, WindowSize desired, const DisplayRect& from,
                            const DisplayRect& to);
    /// Drops the remembered sizes of processes that no longer run.
    void forgetDeadWindows();

    /// The remembered size of one window, if any.
    std::optional<WindowSize> desiredSize(const WindowIdentity& identity) const;

private:
    void remember(const WindowIdentity& identity, WindowSize size);

    std::shared_ptr<WindowAccess> windows_;
    mutable std::mutex lock_;
    std::unordered_map<WindowIdentity, WindowSize> desiredSize_;
};

} // namespace quillmoor
