#pragma once

#include <memory>
#include <string>

namespace quillmoor {

class Clock;
class AppWorkspace;
class CursorSource;
class DisplayConfigurator;
class DisplayList;
class DisplaySnapshotter;
class EventPoster;
class PowerManager;
class ScreenSource;
class VirtualDisplayDriver;
class WindowAccess;
class X11Connection;

/// Everything the host does with one X server, made on one connection: the display list, screen capture and
/// the cursor source now; input injection, display arrangement and virtual displays join here as further
/// accessors over the same connection. Each accessor hands out one shared instance.
class X11Desktop {
public:
    /// Opens `displayName` ("" for $DISPLAY). `clock` paces capture (the system clock unless a test injects
    /// one). Throws PlatformError (domain "X11") when the display cannot be used.
    static std::shared_ptr<X11Desktop> open(const std::string& displayName = {}, std::shared_ptr<Clock> clock = {});
    ~X11Desktop();

    std::shared_ptr<DisplayList> displayList() const;
    std::shared_ptr<ScreenSource> screenSource() const;
    std::shared_ptr<CursorSource> cursorSource() const;
    /// Input posted through XTest (not permitted when the server lacks it).
    std::shared_ptr<EventPoster> eventPoster() const;
    /// Screen-saver suspension and a logind inhibitor.
    std::shared_ptr<PowerManager> powerManager() const;
    /// Display arrangement transactions on RandR.
    std::shared_ptr<DisplayConfigurator> displayConfigurator() const;
    /// Other applications' windows over EWMH.
    std::shared_ptr<WindowAccess> windowAccess() const;
    /// Virtual displays made on spare RandR outputs.
    std::shared_ptr<VirtualDisplayDriver> virtualDisplayDriver() const;
    /// Single still images of a display.
    std::shared_ptr<DisplaySnapshotter> snapshotter() const;
    /// Running and installed apps, their windows, and the screen's lock state.
    std::shared_ptr<AppWorkspace> appWorkspace() const;

    /// For X11 services defined in platform/x11 that need the raw connection.
    const std::shared_ptr<X11Connection>& connection() const;

private:
    X11Desktop() = default;
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<CursorSource> cursor_;
    std::shared_ptr<ScreenSource> screen_;
    std::shared_ptr<EventPoster> input_;
    std::shared_ptr<PowerManager> power_;
    std::shared_ptr<DisplayConfigurator> configurator_;
    std::shared_ptr<WindowAccess> windows_;
    std::shared_ptr<VirtualDisplayDriver> virtualDisplays_;
    std::shared_ptr<DisplaySnapshotter> snapshotter_;
    std::shared_ptr<AppWorkspace> workspace_;
};

} // namespace quillmoor
