#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayHelperSession.hpp"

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
    if (!display) {
        log("display helper failed: " + (error ? std::string(error->what()) : std::string("unknown")));
        return;
    }
    const std::string shape = shapeText(*display);
    log("display now " + shape + " (id " + std::to_string(display->displayID) + ")");
    send({HostEvent::DisplayChanged{shape}});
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
