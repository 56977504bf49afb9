#include "core/display/VirtualDisplaySession.hpp"

#include "core/display/VirtualDisplay.hpp"
#include "platform/runtime/Await.hpp"

#include <algorithm>
#include <chrono>

namespace quillmoor {

namespace {

Clock::Duration asDuration(double value) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

} // namespace

std::shared_ptr<VirtualDisplaySession> VirtualDisplaySession::create(std::shared_ptr<VirtualDisplayDriver> driver,
                                                                     std::shared_ptr<Clock> clock,
                                                                     double debounceInterval,
                                                                     double minimumReplacementInterval) {
    return std::shared_ptr<VirtualDisplaySession>(new VirtualDisplaySession(
        std::move(driver), std::move(clock), debounceInterval, minimumReplacementInterval));
}

VirtualDisplaySession::VirtualDisplaySession(std::shared_ptr<VirtualDisplayDriver> driver,
                                             std::shared_ptr<Clock> clock, double debounceInterval,
                                             double minimumReplacementInterval)
    : driver_(std::move(driver)), clock_(std::move(clock)), debounceInterval_(asDuration(debounceInterval)),
      minimumReplacementInterval_(asDuration(minimumReplacementInterval)) {}

void VirtualDisplaySession::setOnChanged(OnChanged onChanged) {
    queue_.post([weak = weak_from_this(), onChanged = std::move(onChanged)]() mutable {
        if (auto self = weak.lock()) self->onChanged_ = std::move(onChanged);
    });
}

void VirtualDisplaySession::request(const DisplayGeometry& geometry) {
    queue_.post([weak = weak_from_this(), geometry] {
        if (auto self = weak.lock()) self->requestOnQueue(geometry);
    });
}

void VirtualDisplaySession::cancelPending() {
    pending_.cancel();
    pending_ = {};
    // A timer that already fired may have its work queued behind us: the generation tells it it is stale.
    ++pendingGeneration_;
}

void VirtualDisplaySession::requestOnQueue(const DisplayGeometry& geometry) {
    queue_.assertCurrent();
    cancelPending();
    if (display_ && display_->geometry() == geometry) return;
    Clock::Duration wait = debounceInterval_;
    if (lastReplacement_)
        wait += std::max(Clock::Duration::zero(), minimumReplacementInterval_ - (clock_->now() - *lastReplacement_));
    const std::uint64_t generation = pendingGeneration_;
    pending_ = clock_->schedule(wait, [weak = weak_from_this(), geometry, generation] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.post([weak, geometry, generation] {
            auto self = weak.lock();
            if (!self || generation != self->pendingGeneration_) return;
            self->pending_ = {};
            self->replace(geometry);
        });
    });
}

void VirtualDisplaySession::replace(const DisplayGeometry& geometry) {
    queue_.assertCurrent();
    std::shared_ptr<VirtualDisplay> made =
        VirtualDisplay::make(*driver_, *clock_, geometry, VirtualDisplay::defaultName);
    std::shared_ptr<VirtualDisplay> previous = std::exchange(display_, made);
    lastReplacement_ = clock_->now();
    if (previous) previous->invalidate();
    if (onChanged_) onChanged_(made);
}

std::shared_ptr<VirtualDisplay> VirtualDisplaySession::current() {
    return runOnQueue(queue_, [this] { return display_; });
}

void VirtualDisplaySession::shutdown() {
    runOnQueue(queue_, [this] {
        cancelPending();
        if (display_) display_->invalidate();
        display_.reset();
    });
}

} // namespace quillmoor
