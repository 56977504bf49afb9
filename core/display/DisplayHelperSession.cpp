#include "core/display/DisplayHelperSession.hpp"

#include "core/display/DisplayHelperHandshake.hpp"
#include "core/display/HelperProcess.hpp"
#include "core/display/VirtualDisplayLimits.hpp"
#include "core/display/WindowCarrier.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "protocol/wire/Json.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quillmoor {

using namespace std::chrono_literals;

namespace {

constexpr auto stopGrace = 2s;
constexpr auto windowSettleDelay = 400ms;
constexpr int crashRestartLimit = 5;

Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> argumentsFor(const DisplayGeometry& geometry) {
    // No name option: the helper names the display itself.
    return {"--point-width", std::to_string(geometry.pointWidth), "--point-height",
            std::to_string(geometry.pointHeight), "--scale", std::to_string(geometry.scale),
            "--refresh", std::to_string(geometry.refreshHz)};
}

} // namespace

std::shared_ptr<DisplayHelperSession> DisplayHelperSession::create(double debounceInterval,
                                                                   double minimumRestartInterval,
                                                                   double handshakeTimeout,
                                                                   std::shared_ptr<Clock> clock) {
    return std::shared_ptr<DisplayHelperSession>(
        new DisplayHelperSession(debounceInterval, minimumRestartInterval, handshakeTimeout, std::move(clock)));
}

DisplayHelperSession::DisplayHelperSession(double debounceInterval, double minimumRestartInterval,
                                           double handshakeTimeout, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), debounceInterval_(seconds(debounceInterval)),
      minimumRestartInterval_(seconds(minimumRestartInterval)), handshakeTimeout_(seconds(handshakeTimeout)) {}

DisplayHelperSession::~DisplayHelperSession() {
    pending_.cancel();
    restartTimer_.cancel();
}

void DisplayHelperSession::configure(Settings settings) {
    queue_.post([weak = weak_from_this(), settings = std::move(settings)]() mutable {
        if (auto self = weak.lock()) self->settings_ = std::move(settings);
    });
}

void DisplayHelperSession::request(const DisplayGeometry& geometry) {
    queue_.post([weak = weak_from_this(), geometry] {
        if (auto self = weak.lock()) self->requestOnQueue(geometry);
    });
}

std::optional<HelperDisplay> DisplayHelperSession::current() {
    return runOnQueue(queue_, [this] { return display_; });
}

void DisplayHelperSession::shutdown() {
    runOnQueue(queue_, [this] {
        cancelPending();
        restartTimer_.cancel();
        currentGeometry_.reset();
        pendingCarry_.reset();
        crashedDisplay_ = false;
        crashedWindows_.reset();
        stopHelper();
        display_.reset();
    });
}

void DisplayHelperSession::refreshAfterWake() {
    queue_.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->currentGeometry_) return;
        self->consecutiveCrashes_ = 0;
        self->replace(*self->currentGeometry_);
    });
}

void DisplayHelperSession::displayArranged(std::uint32_t displayID) {
    queue_.post([weak = weak_from_this(), displayID] {
        auto self = weak.lock();
        if (!self || !self->pendingCarry_ || self->pendingCarry_->display != displayID) return;
        const Carry carry = *std::exchange(self->pendingCarry_, std::nullopt);
        self->carryWindows(carry);
    });
}

std::string DisplayHelperSession::defaultHelperPath() {
    if (const char* path = std::getenv("QUILLMOOR_DISPLAYD")) return path;
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return (executable.parent_path() / "quillmoor-displayd").string();
}

void DisplayHelperSession::cancelPending() {
    pending_.cancel();
    pending_ = {};
    // A timer that already fired may have its work queued behind us: the generation marks it stale.
    ++pendingGeneration_;
}

void DisplayHelperSession::requestOnQueue(const DisplayGeometry& geometry) {
    queue_.assertCurrent();
    // A shape no helper could make is dropped here rather than handed to one; like a refusal for churn it
    // changes nothing, so it reaches the owner as no change at all.
    if (!isWithinVirtualDisplayLimits(geometry)) return;
    cancelPending();
    if (display_ && display_->geometry == geometry) return;
    Clock::Duration delay = debounceInterval_;
    if (lastRestart_)
        delay += std::max(Clock::Duration::zero(), minimumRestartInterval_ - (clock_->now() - *lastRestart_));
    const std::uint64_t generation = pendingGeneration_;
    pending_ = clock_->schedule(delay, [weak = weak_from_this(), queue = queue_, geometry, generation]() mutable {
        queue.post([weak, geometry, generation] {
            auto self = weak.lock();
            if (!self || generation != self->pendingGeneration_) return;
            self->pending_ = {};
            self->replace(geometry);
        });
    });
}

bool DisplayHelperSession::checkChurn() {
    const Clock::TimePoint now = clock_->now();
    if (churnPauseUntil_ && now < *churnPauseUntil_) return false;
    const Clock::Duration window = seconds(settings_.churnWindow);
    while (!recentReplacements_.empty() && now - recentReplacements_.front() > window) recentReplacements_.pop_front();
    if (int(recentReplacements_.size()) < settings_.maximumReplacements) return true;
    churnPauseUntil_ = now + seconds(settings_.churnCooldown);
    recentReplacements_.clear();
    if (settings_.onChurnDetected) settings_.onChurnDetected(settings_.maximumReplacements);
    return false;
}

void DisplayHelperSession::replace(const DisplayGeometry& geometry) {
    queue_.assertCurrent();
    // A refusal is no display change: reporting one would have the owner restart what shows the display on
    // every refused request, the very churn the guard is there to stop.
    if (!checkChurn()) return;
    recentReplacements_.push_back(clock_->now());
    currentGeometry_ = geometry;
    pendingCarry_.reset();

    // A crashed helper's windows were noted as it died: by now the window manager may have pushed them off the
    // area its display left behind.
    const std::optional<Carry> carried = display_ ? windowsOn(*display_) : std::exchange(crashedWindows_, std::nullopt);
    const bool replacing = display_ || std::exchange(crashedDisplay_, false);
    if (replacing && settings_.willReplaceDisplay) settings_.willReplaceDisplay();
    stopHelper();

    HelperDisplay made;
    try {
        made = launch(geometry);
    } catch (const HelperError& error) {
        display_.reset();
        lastRestart_ = clock_->now();
        report(std::nullopt, error);
        return;
    }
    display_ = made;
    lastRestart_ = clock_->now();
    consecutiveCrashes_ = 0;
    report(made, std::nullopt);
    if (!carried) return;
    const Carry carry{made.displayID, carried->from, carried->windows};
    if (settings_.carryAfterArrangement)
        pendingCarry_ = carry;
    else
        carryWindows(carry);
}

std::optional<DisplayHelperSession::Carry> DisplayHelperSession::windowsOn(const HelperDisplay& display) {
    const std::shared_ptr<WindowCarrier> carrier = settings_.windowCarrier;
    if (!carrier) return std::nullopt;
    const std::optional<DisplayRect> bounds = carrier->displayBounds(display.displayID);
    if (!bounds || !(bounds->width > 0) || !(bounds->height > 0)) return std::nullopt;
    const std::size_t windows = carrier->snapshot(*bounds);
    if (windows == 0) return std::nullopt;
    return Carry{display.displayID, *bounds, windows};
}

void DisplayHelperSession::carryWindows(const Carry& carry) {
    const std::shared_ptr<WindowCarrier> carrier = settings_.windowCarrier;
    if (!carrier) return;
    const std::optional<DisplayRect> newBounds = carrier->displayBounds(carry.display);
    // The window server needs a moment before windows can be placed on a display it has just added.
    sleepOn(*clock_, windowSettleDelay);
    const std::size_t moved = newBounds ? carrier->restore(carry.from, *newBounds) : 0;
    if (settings_.onWindowsRestored) settings_.onWindowsRestored(carry.windows, moved);
}

HelperDisplay DisplayHelperSession::launch(const DisplayGeometry& geometry) {
    const std::string path = defaultHelperPath();
    if (!isExecutableFile(path)) throw HelperError::helperNotFound(path);
    const std::uint64_t serial = ++processSerial_;
    auto onExit = [weak = weak_from_this(), queue = queue_, serial](int status) mutable {
        queue.post([weak, serial, status] {
            if (auto self = weak.lock()) self->helperExited(serial, status);
        });
    };
    try {
        process_ = HelperProcess::spawn(path, argumentsFor(geometry), std::move(onExit));
    } catch (const std::system_error& error) {
        throw HelperError::launchFailed(error.code().message());
    }

    const std::optional<std::string> line = process_->readLine(*clock_, handshakeTimeout_);
    if (!line) {
        stopHelper();
        throw HelperError::handshakeTimedOut();
    }
    DisplayHelperHandshake handshake;
    try {
        handshake = DisplayHelperHandshake::decode(*line);
    } catch (const JsonDecodeError&) {
        stopHelper();
        throw HelperError::badHandshake(*line);
    }
    if (!handshake.ok || !handshake.displayID) {
        stopHelper();
        throw HelperError::helperReported(handshake.error.value_or("unknown error"));
    }
    return HelperDisplay{*handshake.displayID, handshake.grantedScale.value_or(1), geometry,
                         handshake.pointWidth.value_or(geometry.pointWidth),
                         handshake.pointHeight.value_or(geometry.pointHeight)};
}

void DisplayHelperSession::stopHelper() {
    expectingTermination_ = true;
    if (process_) {
        // The helper sees the end of its input and lets its display go; the signal is for one that does not.
        process_->closeInput();
        // Unlike a helper left running after its grace period, a killed one can hold no display.
        process_->terminate(*clock_, stopGrace);
    }
    process_.reset();
    expectingTermination_ = false;
}

void DisplayHelperSession::helperExited(std::uint64_t serial, int status) {
    queue_.assertCurrent();
    if (expectingTermination_ || !process_ || serial != processSerial_) return;
    process_.reset();
    // The window system keeps a dead helper's display until the next helper lets it go, so its windows can still
    // be noted where they stand.
    if (display_) {
        crashedWindows_ = windowsOn(*display_);
        crashedDisplay_ = true;
    }
    display_.reset();
    pendingCarry_.reset();
    const int crashes = ++consecutiveCrashes_;
    if (settings_.onHelperCrashed) settings_.onHelperCrashed(status);
    if (crashes > crashRestartLimit || !currentGeometry_) {
        report(std::nullopt, HelperError::launchFailed("quillmoor-displayd exited " + std::to_string(crashes) +
                                                       " times; giving up"));
        return;
    }
    const DisplayGeometry geometry = *currentGeometry_;
    const std::uint64_t startedSerial = processSerial_;
    restartTimer_ = clock_->schedule(
        std::chrono::seconds(std::min(crashes, crashRestartLimit)),
        [weak = weak_from_this(), queue = queue_, geometry, startedSerial]() mutable {
            queue.post([weak, geometry, startedSerial] {
                auto self = weak.lock();
                if (!self || self->currentGeometry_ != geometry || self->processSerial_ != startedSerial) return;
                self->replace(geometry);
            });
        });
}

void DisplayHelperSession::report(const std::optional<HelperDisplay>& display,
                                  const std::optional<HelperError>& error) {
    if (settings_.onChanged) settings_.onChanged(display, error);
}

} // namespace quillmoor
