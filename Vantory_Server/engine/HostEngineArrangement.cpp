#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/display/WindowRestorer.hpp"

#include <thread>

namespace quillmoor {
namespace {

/// Mirroring takes a moment to let go of a display; a replacement made sooner would be mirrored too.
constexpr auto mirroringEndPause = std::chrono::milliseconds(250);

std::string shapeText(const HelperDisplay& display) {
    return std::to_string(display.pointWidth) + "\u00d7" + std::to_string(display.pointHeight) + " pt @" +
           std::to_string(display.grantedScale) + "x";
}

} // namespace

void HostEngine::wireDisplaySession() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    DisplayHelperSession::Settings settings;
    settings.windowCarrier = windowCarrier();
    settings.onChanged = [weak](const std::optional<HelperDisplay>& display, const std::optional<HelperError>& error) {
        if (auto self = weak.lock()) self->helperDisplayChanged(display, error);
    };
    settings.onChurnDetected = [weak](int count) {
        if (auto self = weak.lock()) self->helperChurnDetected(count);
    };
    settings.onHelperCrashed = [weak](std::int32_t status) {
        if (auto self = weak.lock()) self->helperCrashed(status);
    };
    settings.onWindowsRestored = [weak](std::size_t total, std::size_t restored) {
        if (auto self = weak.lock()) self->windowsRestored(total, restored);
    };
    settings.willReplaceDisplay = [weak] {
        if (auto self = weak.lock()) self->stopMirroringEarly();
    };
    displaySession_->configure(std::move(settings));
}

void HostEngine::arrangeDesktop(std::uint32_t display) {
    // Held throughout, window moves included, so two capture starts never arrange at once.
    std::lock_guard guard(arrangementLock_);
    switch (configuration_.displayMode) {
    case arrangement::DisplayMode::extend: return;
    case arrangement::DisplayMode::takeover: return takeOverDesktop(display);
    case arrangement::DisplayMode::mirror: return mirrorDesktop(display);
    }
}

void HostEngine::takeOverDesktop(std::uint32_t display) {
    if (arrangementApplied_) {
        // A replaced virtual display: the desktop follows it without moving windows again.
        takeover_->reapplyPrimary(display);
        return;
    }
    if (!windowRestorer_->isTrusted()) {
        log("takeover needs Accessibility permission to move windows; falling back to an extended display");
        return;
    }
    const int moved = takeover_->takeOver(display);
    arrangementApplied_ = true;
    log("desktop moved onto the virtual display (" + std::to_string(moved) + " windows)");
}

void HostEngine::mirrorDesktop(std::uint32_t display) {
    const std::vector<std::uint32_t> mirroring = takeover_->mirrorPhysicalDisplays(display);
    if (mirroring.empty()) {
        log("mirror: no physical display to mirror onto");
        return;
    }
    arrangementApplied_ = true;
    log(std::string(mirroring.size() == 1 ? "screen is" : "screens are") + " now showing the virtual display");
}

void HostEngine::stopMirroringEarly() {
    {
        std::lock_guard guard(arrangementLock_);
        if (!arrangementApplied_ || configuration_.displayMode != arrangement::DisplayMode::mirror) return;
    }
    takeover_->stopMirroring();
    std::this_thread::sleep_for(mirroringEndPause);
}

void HostEngine::helperDisplayChanged(const std::optional<HelperDisplay>& display,
                                      const std::optional<HelperError>& error) {
    {
        std::lock_guard guard(captureDisplayLock_);
        helperDisplay_ = display ? std::optional(display->displayID) : std::nullopt;
    }
    if (!display) {
        log("display helper failed: " + (error ? std::string(error->what()) : std::string("unknown")));
        // The helper's display may have gone with it; capture stays on it only while it is still there.
        leaveVanishedDisplaySoon();
        return;
    }
    const std::string shape = shapeText(*display);
    log("display now " + shape + " (id " + std::to_string(display->displayID) + ")");
    send({HostEvent::DisplayChanged{shape}});
    startCaptureSoon(display->displayID);
}

void HostEngine::helperChurnDetected(int count) {
    log("client is changing geometry too often (more than " + std::to_string(count) +
        " times in a short window); keeping the current display");
}

void HostEngine::helperCrashed(std::int32_t status) {
    log("display helper exited unexpectedly (status " + std::to_string(status) + "), restarting");
}

void HostEngine::windowsRestored(std::size_t total, std::size_t restored) {
    log("windows: restored " + std::to_string(restored) + "/" + std::to_string(total));
}

} // namespace quillmoor
