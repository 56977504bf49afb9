#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/messages/DisplayGeometry.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace quillmoor {

class VirtualDisplay;
class VirtualDisplayDriver;

/// Keeps one virtual display in this process that follows the requested geometry: requests are debounced,
/// replacements are spaced by a minimum interval, and the new display exists before the old one goes.
class VirtualDisplaySession : public std::enable_shared_from_this<VirtualDisplaySession> {
public:
    using OnChanged = std::function<void(std::shared_ptr<VirtualDisplay>)>;

    static std::shared_ptr<VirtualDisplaySession> create(std::shared_ptr<VirtualDisplayDriver> driver,
                                                         std::shared_ptr<Clock> clock, double debounceInterval,
                                                         double minimumReplacementInterval);

    /// Set before the first request; called on the queue after every replacement, with none when it failed.
    void setOnChanged(OnChanged onChanged);

    void request(const DisplayGeometry& geometry);
    /// Waits for the queue: never call it from `onChanged`.
    std::shared_ptr<VirtualDisplay> current();
    /// Cancels the pending replacement and lets the display go, without calling back. Waits for the queue.
    void shutdown();

    const SerialQueue& queue() const { return queue_; }

private:
    VirtualDisplaySession(std::shared_ptr<VirtualDisplayDriver> driver, std::shared_ptr<Clock> clock,
                          double debounceInterval, double minimumReplacementInterval);
    void cancelPending();
    void requestOnQueue(const DisplayGeometry& geometry);
    void replace(const DisplayGeometry& geometry);

    SerialQueue queue_{"com.veltar.quillmoor.display"};
    std::shared_ptr<VirtualDisplayDriver> driver_;
    std::shared_ptr<Clock> clock_;
    const Clock::Duration debounceInterval_;
    const Clock::Duration minimumReplacementInterval_;
    TimerHandle pending_;
    std::uint64_t pendingGeneration_ = 0;
    std::optional<Clock::TimePoint> lastReplacement_; // none: the distant past
    std::shared_ptr<VirtualDisplay> display_;
    OnChanged onChanged_;
};

} // namespace quillmoor
