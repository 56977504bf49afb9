#pragma once

#include "platform/screen/ArrangementMark.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/SavedArrangement.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillmoor {

class X11Connection;

/// The desktop as it was before an arrangement, kept on the X server itself: a property of the root window named
/// after this process and this mark (ArrangementNote), as RandR keeps a dead client's layout. The property lives
/// as long as the layout it speaks of, so the display helper that sees its host die, or the next host to start,
/// finds it and puts the desktop back (X11ArrangementRepair). Arrangements of several processes stack: each note
/// carries its place in the stack, and they are undone from the latest down.
class X11ArrangementMark final : public ArrangementMark {
public:
    /// Notes arrangements of this process.
    explicit X11ArrangementMark(std::shared_ptr<X11Connection> connection);
    /// Notes arrangements of `owner`: they count as abandoned once it has ended.
    X11ArrangementMark(std::shared_ptr<X11Connection> connection, const ProcessIdentity& owner);
    X11ArrangementMark(const X11ArrangementMark&) = delete;
    X11ArrangementMark& operator=(const X11ArrangementMark&) = delete;

    /// Notes the desktop on top of every note there is.
    void set(const std::vector<KeptWindow>& windows) override;
    void clear() override;

    /// A note a repairer has in hand: the desktop it holds, and the property, to remove once the desktop is back.
    struct Claimed {
        std::uint32_t atom = 0;
        SavedArrangement desktop;
    };
    /// Takes in hand for `repairer`, from the top of the stack down, the notes that are its to put back: those
    /// whose owner has ended, or is `leftBy` (which the caller knows has ended), and that no other repairer that
    /// still runs has in hand. Stops at the first other note, so that no arrangement is undone under a later one
    /// still in force. The notes stay on the server, marked with the repairer, until `remove`: one whose
    /// repairer ended before it was done is put back again by the next. Latest first.
    static std::vector<Claimed> claim(X11Connection& connection, const ProcessIdentity& repairer,
                                      const std::optional<ProcessIdentity>& leftBy);
    /// The desktop a claimed note held is back: the note goes.
    static void remove(X11Connection& connection, const Claimed& note);

private:
    std::shared_ptr<X11Connection> connection_;
    const ProcessIdentity owner_;
    std::uint32_t atom_ = 0;
};

} // namespace quillmoor
