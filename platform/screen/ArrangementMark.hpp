#pragma once

#include "platform/screen/DisplayList.hpp"
#include "platform/screen/WindowAccess.hpp"

#include <vector>

namespace quillmoor {

/// A window and the frame it is to be given back.
struct KeptWindow {
    WindowElement window = 0;
    DisplayRect frame;
    bool operator==(const KeptWindow&) const = default;
};

/// The desktop as it was before an arrangement — the displays' modes and places, the main display, the size of
/// the whole screen — and where its windows were, noted on the window system itself. The note outlives this
/// process, so whoever finds it after this process died (the display helper, the next start of the host) puts
/// the desktop back. None of its operations throws; a note that cannot be written is not made.
class ArrangementMark {
public:
    virtual ~ArrangementMark() = default;
    /// Notes the displays as they are now and `windows` at their frames, in place of an earlier note.
    virtual void set(const std::vector<KeptWindow>& windows) = 0;
    /// The desktop is back: the note goes.
    virtual void clear() = 0;
};

} // namespace quillmoor
