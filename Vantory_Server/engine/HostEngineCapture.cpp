#include "Vantory_Server/engine/HostEngine.hpp"

#include "core/capture/CaptureOptions.hpp"
#include "core/capture/CursorTracker.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "platform/screen/Desktop.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/ScreenFrame.hpp"
#include "protocol/messages/CursorImageMessage.hpp"
#include "protocol/transport/MessagePeer.hpp"

namespace quillmoor {
namespace {

constexpr int cursorSamplesPerSecond = 120;

} // namespace

void HostEngine::startCaptureSoon(std::uint32_t display) {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    environment_.captureControl.post([weak, display] {
        if (auto self = weak.lock()) self->startCapture(display);
    });
}

// The display is read on the queue, so a start still under way when the profile changed is restarted too.
void HostEngine::restartCaptureSoon() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    environment_.captureControl.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (const std::uint32_t display = self->capturedDisplay(); display != 0) self->startCapture(display);
    });
}

void HostEngine::restartCaptureIfShownSoon(std::uint32_t display) {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    environment_.captureControl.post([weak, display] {
        auto self = weak.lock();
        if (!self) return;
        if (self->displayExists(display))
            self->startCapture(display);
        else
            self->captureMainDisplayInstead();
    });
}

void HostEngine::leaveVanishedDisplaySoon() {
    std::weak_ptr<HostEngine> weak = weak_from_this();
    environment_.captureControl.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        const std::uint32_t display = self->capturedDisplay();
        if (display == 0 || self->peers_.count() == 0 || self->displayExists(display)) return;
        self->captureMainDisplayInstead();
    });
}

// Restarts aimed at the vanished display would only fail until they give up blaming the permission.
void HostEngine::captureMainDisplayInstead() {
    {
        std::lock_guard guard(captureDisplayLock_);
        captureRestartTimer_.cancel();
    }
    startCapture(mainDisplay());
}

std::uint32_t HostEngine::capturedDisplay() {
    std::lock_guard guard(captureDisplayLock_);
    return currentCaptureDisplay_;
}

std::uint32_t HostEngine::mainDisplay() const { return desktop_->displayList()->mainDisplayID().value_or(0); }

// A list that cannot be read says nothing about the display; it counts as still there.
bool HostEngine::displayExists(std::uint32_t display) const {
    try {
        return desktop_->displayList()->bounds(display).has_value();
    } catch (const std::exception&) {
        return true;
    }
}

void HostEngine::stopCapture() {
    capture_->stop();
    lastFrame_.forget();
    std::lock_guard guard(captureDisplayLock_);
    currentCaptureDisplay_ = 0;
}

void HostEngine::startCapture(std::uint32_t display) {
    capture_->stop();
    lastFrame_.forget();
    if (peers_.count() == 0) return;
    CaptureOptions options;
    options.displayID = display;
    options.fps = int(configuration_.fps);
    options.showsCursor = configuration_.compositeCursor;
    options.pixelFormat = pixelFormat(negotiated_.value().chroma);
    options.colorSpace = configuration_.colorSpace;
    try {
        capture_->start(options);
    } catch (...) {
        log("capture failed: " + failureText(std::current_exception()));
        {
            std::lock_guard guard(captureDisplayLock_);
            if (currentCaptureDisplay_ == 0) currentCaptureDisplay_ = display;
        }
        scheduleCaptureRestart();
        return;
    }
    captureStarted(display);
}

void HostEngine::captureStarted(std::uint32_t display) {
    log("capturing display " + std::to_string(display) + ": " + std::to_string(capture_->pixelWidth()) + "x" +
        std::to_string(capture_->pixelHeight()) + " px");
    if (!configuration_.compositeCursor) cursorTracker_->start(display, cursorSamplesPerSecond);
    inputInjector_->setDisplay(display);
    if (isHelperDisplayShown(display)) arrangeDesktop(display);
    std::lock_guard guard(captureDisplayLock_);
    currentCaptureDisplay_ = display;
    captureRestarts_.succeeded();
}

// Only the helper's own display is arranged around: a fallback to the main display leaves the desktop alone.
bool HostEngine::isHelperDisplayShown(std::uint32_t display) {
    if (!displaySession_) return false;
    {
        std::lock_guard guard(watchLock_);
        if (watchedAgentDisplay_) return false;
    }
    std::lock_guard guard(captureDisplayLock_);
    return helperDisplay_ == display;
}

void HostEngine::scheduleCaptureRestart() {
    int attempt = 0;
    std::uint32_t display = 0;
    bool justGaveUp = false;
    {
        std::lock_guard guard(captureDisplayLock_);
        attempt = captureRestarts_.fail();
        display = currentCaptureDisplay_;
        justGaveUp = captureRestarts_.justGaveUp();
    }
    if (display == 0 || peers_.count() == 0) return;
    if (attempt > RetryBackoff::attemptLimit) {
        // Said once per streak: a stray failure after giving up does not repeat it.
        if (!justGaveUp) return;
        log("capture: giving up after " + std::to_string(attempt - 1) + " attempts");
        send({HostEvent::Failed{"Screen capture keeps failing. Check Screen Recording permission."}});
        return;
    }
    std::weak_ptr<HostEngine> weak = weak_from_this();
    auto timer = environment_.main->postAfter(RetryBackoff::delay(attempt), [weak, display, attempt] {
        auto self = weak.lock();
        if (!self) return;
        self->log("capture: restarting (attempt " + std::to_string(attempt) + ")");
        self->startCaptureSoon(display);
    });
    std::lock_guard guard(captureDisplayLock_);
    captureRestartTimer_ = std::move(timer);
}

void HostEngine::captureDidOutput(const ScreenFrame& frame) {
    stats_.countCaptured();
    if (!frame.pixels) return;
    submitFrame(frame.pixels, LastFrame::presentationTime(frame.presentationMicros), true);
}

void HostEngine::captureDidStop(std::exception_ptr error) {
    log("capture stopped: " + failureText(error));
    scheduleCaptureRestart();
}

void HostEngine::sendCursorUpdate(const CursorUpdate& update) {
    peers_.broadcast(Message(MessageType::cursor, update.encoded()));
}

void HostEngine::sendCursorImage(std::uint32_t imageID, const std::vector<std::uint8_t>& png) {
    peers_.broadcast(Message(MessageType::cursorImage, CursorImageMessage::encode(imageID, png)));
}

void HostEngine::confirmTeardown() {
    std::unique_lock guard(teardownLock_);
    if (teardownDone_) {
        {
            std::lock_guard watch(watchLock_);
            watchedAgentDisplay_.reset();
            lastViewerGeometry_.reset();
        }
        if (didRestoreAfterViewers_) didRestoreAfterViewers_();
        return;
    }
    guard.unlock();
    setUpAgainAfterRestore();
}

void HostEngine::setUpAgainAfterRestore() {
    if (peers_.count() == 0) return;
    log("a viewer connected while the desktop was being restored; setting up again");
    if (!configuration_.allowDisplaySleep) wakefulness_->begin("Vantory viewer connected");
    std::optional<std::uint32_t> watched;
    std::optional<DisplayGeometry> geometry;
    {
        std::lock_guard guard(watchLock_);
        watched = watchedAgentDisplay_;
        geometry = lastViewerGeometry_;
    }
    if (watched)
        startCaptureSoon(*watched);
    else if (!displaySession_)
        startCaptureSoon(mainDisplay());
    else if (geometry)
        displaySession_->request(*geometry);
    requestKeyframe();
}

} // namespace quillmoor
