#pragma once

#include "platform/screen/Desktop.hpp"

#include <memory>
#include <string>

namespace quillmoor {

class Clock;
class X11Connection;

/// The desktop of one X server, every part made on one connection.
class X11Desktop final : public Desktop {
public:
    /// What `open` put back of what stopped processes left.
    struct Repairs {
        /// Desktops a host left arranged.
        int arrangements = 0;
        /// Virtual displays a helper left lit.
        int displays = 0;
    };

    /// Opens `displayName` ("" for $DISPLAY). `clock` paces capture and input and times the waits for the
    /// window manager (the system clock unless a test injects one). First puts back the desktop that a host
    /// killed in the middle of an arrangement left marked, and lets go of virtual displays whose helper died.
    /// Throws PlatformError (domain "X11") when the display cannot be used.
    static std::shared_ptr<X11Desktop> open(const std::string& displayName = {}, std::shared_ptr<Clock> clock = {});
    ~X11Desktop() override;

    std::shared_ptr<DisplayList> displayList() const override;
    std::shared_ptr<ScreenSource> screenSource() const override;
    std::shared_ptr<CursorSource> cursorSource() const override;
    /// Input posted through XTest (not permitted when the server lacks it).
    std::shared_ptr<EventPoster> eventPoster() const override;
    /// Screen-saver suspension and a logind inhibitor.
    std::shared_ptr<PowerManager> powerManager() const override;
    /// Display arrangement transactions on RandR.
    std::shared_ptr<DisplayConfigurator> displayConfigurator() const override;
    /// Other applications' windows over EWMH.
    std::shared_ptr<WindowAccess> windowAccess() const override;
    /// Virtual displays made on spare RandR outputs.
    std::shared_ptr<VirtualDisplayDriver> virtualDisplayDriver() const override;
    std::shared_ptr<DisplaySnapshotter> snapshotter() const override;
    std::shared_ptr<AppWorkspace> appWorkspace() const override;
    /// Kept on the X server, as a property of the root window.
    std::shared_ptr<ArrangementMark> makeArrangementMark() const override;

    /// For X11 services defined in platform/x11 that need the raw connection.
    const std::shared_ptr<X11Connection>& connection() const;
    const Repairs& repairedAtOpen() const { return repairs_; }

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
    Repairs repairs_;
};

} // namespace quillmoor
