#include "Vantory_Server/engine/DesktopArrangement.hpp"

#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/display/RestorerWindowCarrier.hpp"
#include "core/display/WindowRestorer.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/screen/Desktop.hpp"

namespace quillmoor {
namespace {

constexpr double helperDebounceSeconds = 0.25;
constexpr double helperMinimumRestartSeconds = 1;
constexpr double helperHandshakeSeconds = 8;
/// Mirroring takes a moment to let go of a display; a replacement made sooner would be mirrored too.
constexpr auto mirroringEndPause = std::chrono::milliseconds(250);

std::shared_ptr<DisplayHelperSession> helperSession(const HostConfiguration& configuration,
                                                    std::shared_ptr<Clock> clock) {
    if (!configuration.useVirtualDisplay) return nullptr;
    return DisplayHelperSession::create(helperDebounceSeconds, helperMinimumRestartSeconds, helperHandshakeSeconds,
                                        std::move(clock));
}

// The desktop as each arrangement found it is noted on the window system, so that a host killed meanwhile does
// not leave it arranged; a mirror keeps the windows' frames too when they are to be restored.
DesktopTakeover::Keeping arrangementKeeping(const HostConfiguration& configuration, const Desktop& desktop,
                                            const WindowRestorer& restorer) {
    return {desktop.makeArrangementMark(), configuration.restoreWindows && restorer.isTrusted()};
}

std::string shapeText(const HelperDisplay& display) {
    return std::to_string(display.pointWidth) + "\u00d7" + std::to_string(display.pointHeight) + " pt @" +
           std::to_string(display.grantedScale) + "x";
}

} // namespace

DesktopArrangement::DesktopArrangement(const HostConfiguration& configuration, const std::shared_ptr<Desktop>& desktop,
                                       std::shared_ptr<Clock> clock, std::shared_ptr<const EngineReports> reports)
    : configuration_(configuration), desktop_(desktop), clock_(clock), reports_(std::move(reports)),
      windowRestorer_(std::make_shared<WindowRestorer>(desktop->windowAccess())),
      takeover_(std::make_shared<DesktopTakeover>(windowRestorer_, desktop->displayList(),
                                                  desktop->displayConfigurator(), clock,
                                                  arrangementKeeping(configuration, *desktop, *windowRestorer_))),
      displaySession_(helperSession(configuration, clock)) {}

void DesktopArrangement::wire(Hooks hooks) {
    hooks_ = std::move(hooks);
    if (!displaySession_) return;
    std::weak_ptr<DesktopArrangement> weak = weak_from_this();
    std::weak_ptr<const EngineReports> reports = reports_;
    auto logLine = [reports](const std::string& text) {
        if (auto sink = reports.lock()) sink->log(text);
    };
    DisplayHelperSession::Settings settings;
    settings.windowCarrier = windowCarrier();
    // The engine moves a replaced display (to the origin, in a takeover or a mirror) only once it captures it:
    // windows carried before would land where the helper made it.
    settings.carryAfterArrangement = true;
    settings.onChanged = [weak](const std::optional<HelperDisplay>& display, const std::optional<HelperError>& error) {
        if (auto self = weak.lock()) self->helperDisplayChanged(display, error);
    };
    settings.onChurnDetected = [logLine](int count) {
        logLine("client is changing geometry too often (more than " + std::to_string(count) +
                " times in a short window); keeping the current display");
    };
    settings.onHelperCrashed = [logLine](std::int32_t status) {
        logLine("display helper exited unexpectedly (status " + std::to_string(status) + "), restarting");
    };
    settings.onWindowsRestored = [logLine](std::size_t total, std::size_t restored) {
        logLine("windows: restored " + std::to_string(restored) + "/" + std::to_string(total));
    };
    settings.willReplaceDisplay = [weak] {
        if (auto self = weak.lock()) self->stopMirroringEarly();
    };
    displaySession_->configure(std::move(settings));
}

// Carries windows from a replaced virtual display to the next one; none without the setting or the right.
std::shared_ptr<WindowCarrier> DesktopArrangement::windowCarrier() const {
    if (!configuration_.restoreWindows) return nullptr;
    if (!windowRestorer_->isTrusted()) return nullptr;
    return std::make_shared<RestorerWindowCarrier>(windowRestorer_, desktop_->displayList());
}

void DesktopArrangement::request(const DisplayGeometry& geometry) {
    if (displaySession_) displaySession_->request(geometry);
}

void DesktopArrangement::refreshAfterWake() {
    if (displaySession_) displaySession_->refreshAfterWake();
}

void DesktopArrangement::shutDown() {
    {
        std::lock_guard guard(helperLock_);
        helperDisplay_.reset();
    }
    if (displaySession_) displaySession_->shutdown();
}

void DesktopArrangement::captureStarted(std::uint32_t display) {
    if (!displaySession_) return;
    {
        std::lock_guard guard(helperLock_);
        if (helperDisplay_ != display) return;
    }
    // Reported once the lock is free, so whoever hears it may call back in (to restore, say) without waiting.
    if (const std::optional<std::string> said = arrange(display)) reports_->log(*said);
    displaySession_->displayArranged(display);
}

std::optional<std::string> DesktopArrangement::arrange(std::uint32_t display) {
    // Held throughout, window moves included, so two capture starts never arrange at once.
    std::lock_guard guard(arrangementLock_);
    switch (configuration_.displayMode) {
    case arrangement::DisplayMode::extend: return std::nullopt;
    case arrangement::DisplayMode::takeover: return takeOverDesktop(display);
    case arrangement::DisplayMode::mirror: return mirrorDesktop(display);
    }
    return std::nullopt;
}

std::optional<std::string> DesktopArrangement::takeOverDesktop(std::uint32_t display) {
    if (applied_) {
        // A replaced virtual display: the desktop follows it without moving windows again.
        takeover_->reapplyPrimary(display);
        return std::nullopt;
    }
    if (!windowRestorer_->isTrusted())
        return "takeover needs Accessibility permission to move windows; falling back to an extended display";
    const int moved = takeover_->takeOver(display);
    applied_ = true;
    return "desktop moved onto the virtual display (" + std::to_string(moved) + " windows)";
}

std::optional<std::string> DesktopArrangement::mirrorDesktop(std::uint32_t display) {
    const std::vector<std::uint32_t> mirroring = takeover_->mirrorPhysicalDisplays(display);
    if (mirroring.empty()) return "mirror: no physical display to mirror onto";
    applied_ = true;
    mirroring_ = true;
    return std::string(mirroring.size() == 1 ? "screen is" : "screens are") + " now showing the virtual display";
}

void DesktopArrangement::stopMirroringEarly() {
    if (!mirroring_) return;
    takeover_->stopMirroring();
    sleepOn(*clock_, mirroringEndPause);
}

void DesktopArrangement::restore() {
    {
        std::lock_guard guard(arrangementLock_);
        mirroring_ = false;
        if (!std::exchange(applied_, false)) return;
    }
    takeover_->stopMirroring();
    takeover_->restore();
    reports_->log("desktop restored");
}

void DesktopArrangement::helperDisplayChanged(const std::optional<HelperDisplay>& display,
                                              const std::optional<HelperError>& error) {
    {
        std::lock_guard guard(helperLock_);
        helperDisplay_ = display ? std::optional(display->displayID) : std::nullopt;
    }
    if (!display) {
        reports_->log("display helper failed: " + (error ? std::string(error->what()) : std::string("unknown")));
        // The helper's display may have gone with it; capture stays on it only while it is still there.
        hooks_.displayMayHaveGone();
        return;
    }
    const std::string shape = shapeText(*display);
    reports_->log("display now " + shape + " (id " + std::to_string(display->displayID) + ")");
    reports_->send({HostEvent::DisplayChanged{shape}});
    hooks_.showDisplay(display->displayID);
}

} // namespace quillmoor
