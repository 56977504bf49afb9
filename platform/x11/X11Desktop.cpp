#include "platform/x11/X11Desktop.hpp"

#include "platform/runtime/Clock.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11AppWorkspace.hpp"
#include "platform/x11/X11ArrangementMark.hpp"
#include "platform/x11/X11ArrangementRepair.hpp"
#include "platform/x11/X11CursorSource.hpp"
#include "platform/x11/X11DisplayConfigurator.hpp"
#include "platform/x11/X11DisplaySnapshotter.hpp"
#include "platform/x11/X11DisplayList.hpp"
#include "platform/x11/X11EventPoster.hpp"
#include "platform/x11/X11PowerManager.hpp"
#include "platform/x11/X11ScreenSource.hpp"
#include "platform/x11/X11WindowAccess.hpp"
#include "platform/x11/X11VirtualDisplayDriver.hpp"

namespace quillmoor {

std::shared_ptr<X11Desktop> X11Desktop::open(const std::string& displayName, std::shared_ptr<Clock> clock) {
    if (!clock) clock = Clock::system();
    std::shared_ptr<X11Desktop> desktop(new X11Desktop());
    desktop->connection_ = X11Connection::open(displayName);
    desktop->repairs_.arrangements = X11ArrangementRepair(desktop->connection_, clock).putBackAbandoned();
    auto virtualDisplays = std::make_shared<X11VirtualDisplayDriver>(desktop->connection_);
    desktop->repairs_.displays = virtualDisplays->sweepAbandoned();
    // The display list listens first, so a stream that hears of a RandR change reads the fresh layout.
    auto displays = std::make_shared<X11DisplayList>(desktop->connection_);
    desktop->displays_ = displays;
    desktop->configurator_ = std::make_shared<X11DisplayConfigurator>(desktop->connection_, displays);
    desktop->windows_ = std::make_shared<X11WindowAccess>(desktop->connection_);
    desktop->cursor_ = std::make_shared<X11CursorSource>(desktop->connection_);
    desktop->input_ = X11EventPoster::create(desktop->connection_, clock);
    desktop->power_ = std::make_shared<X11PowerManager>(desktop->connection_);
    desktop->screen_ =
        std::make_shared<X11ScreenSource>(desktop->connection_, desktop->displays_, desktop->cursor_, clock);
    desktop->virtualDisplays_ = virtualDisplays;
    desktop->snapshotter_ =
        std::make_shared<X11DisplaySnapshotter>(desktop->connection_, desktop->displays_, desktop->cursor_);
    desktop->workspace_ = std::make_shared<X11AppWorkspace>(desktop->connection_, clock);
    return desktop;
}

X11Desktop::~X11Desktop() = default;

std::shared_ptr<DisplayList> X11Desktop::displayList() const { return displays_; }
std::shared_ptr<ScreenSource> X11Desktop::screenSource() const { return screen_; }
std::shared_ptr<CursorSource> X11Desktop::cursorSource() const { return cursor_; }
std::shared_ptr<EventPoster> X11Desktop::eventPoster() const { return input_; }
std::shared_ptr<PowerManager> X11Desktop::powerManager() const { return power_; }
std::shared_ptr<DisplayConfigurator> X11Desktop::displayConfigurator() const { return configurator_; }
std::shared_ptr<WindowAccess> X11Desktop::windowAccess() const { return windows_; }
std::shared_ptr<VirtualDisplayDriver> X11Desktop::virtualDisplayDriver() const { return virtualDisplays_; }
std::shared_ptr<DisplaySnapshotter> X11Desktop::snapshotter() const { return snapshotter_; }
std::shared_ptr<AppWorkspace> X11Desktop::appWorkspace() const { return workspace_; }
std::shared_ptr<ArrangementMark> X11Desktop::makeArrangementMark() const {
    return std::make_shared<X11ArrangementMark>(connection_);
}
const std::shared_ptr<X11Connection>& X11Desktop::connection() const { return connection_; }

} // namespace quillmoor
