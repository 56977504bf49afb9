#pragma once

#include <memory>

namespace quillmoor {

class AppWorkspace;
class ArrangementMark;
class CursorSource;
class DisplayConfigurator;
class DisplayList;
class DisplaySnapshotter;
class EventPoster;
class PowerManager;
class ScreenSource;
class VirtualDisplayDriver;
class WindowAccess;

/// Everything the host does with one desktop, handed out part by part. The app composes the real one on the
/// window system; tests hand in fakes of the same parts. Each accessor hands out one shared instance, so
/// callers may ask again rather than keep the part.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual std::shared_ptr<DisplayList> displayList() const = 0;
    virtual std::shared_ptr<ScreenSource> screenSource() const = 0;
    virtual std::shared_ptr<CursorSource> cursorSource() const = 0;
    virtual std::shared_ptr<EventPoster> eventPoster() const = 0;
    /// Keeping the display and the machine awake.
    virtual std::shared_ptr<PowerManager> powerManager() const = 0;
    /// Display arrangement transactions.
    virtual std::shared_ptr<DisplayConfigurator> displayConfigurator() const = 0;
    /// Other applications' windows.
    virtual std::shared_ptr<WindowAccess> windowAccess() const = 0;
    virtual std::shared_ptr<VirtualDisplayDriver> virtualDisplayDriver() const = 0;
    /// Single still images of a display.
    virtual std::shared_ptr<DisplaySnapshotter> snapshotter() const = 0;
    /// Running and installed apps, their windows, and the screen's lock state.
    virtual std::shared_ptr<AppWorkspace> appWorkspace() const = 0;
    /// A new note of the desktop as it was, one for each arranger; none where the window system keeps none.
    virtual std::shared_ptr<ArrangementMark> makeArrangementMark() const = 0;
};

} // namespace quillmoor
