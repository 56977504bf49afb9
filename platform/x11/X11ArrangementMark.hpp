#pragma once

#include "platform/screen/ArrangementMark.hpp"
#include "platform/x11/SavedArrangement.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillmoor {

class X11Connection;

/// The desktop as it was before an arrangement, kept on the X server itself: a property of the root window named
/// after this process and this mark, as RandR keeps a dead client's layout. The property lives as long as the
/// layout it speaks of, so the display helper that sees its host die, or the next host to start, finds it and
/// puts the desktop back (X11ArrangementRepair).
class X11ArrangementMark final : public ArrangementMark {
public:
    explicit X11ArrangementMark(std::shared_ptr<X11Connection> connection);
    X11ArrangementMark(const X11ArrangementMark&) = delete;
    X11ArrangementMark& operator=(const X11ArrangementMark&) = delete;

    void set(const std::vector<KeptWindow>& windows) override;
    void clear() override;

    /// Takes (reads and removes, at once, so that no two takers both get one) the marks of processes that no
    /// longer run, the newest of a process first.
    static std::vector<SavedArrangement> takeAbandoned(X11Connection& connection);
    /// Takes the marks of `owner`, which the caller knows has died even if it has not been reaped yet.
    static std::vector<SavedArrangement> takeLeftBy(X11Connection& connection, pid_t owner);

private:
    std::shared_ptr<X11Connection> connection_;
    std::uint32_t atom_ = 0;
};

} // namespace quillmoor
