#pragma once

#include "platform/runtime/TimerHandle.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quillmoor {

/// Time as the services see it. `micros()` is the monotonic clock that stamps frames and answers pings.
/// The instance side is injectable: every delay a service waits for goes through a `Clock`, so tests can
/// run hours of timers in virtual time with `ManualClock`.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Microseconds of monotonic uptime (time asleep not counted); never goes backwards.
    static std::uint64_t micros();

    /// The real clock, shared by the whole process.
    static std::shared_ptr<Clock> system();

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    /// Wall-clock time, which (unlike `now`) also moves while the machine sleeps. Code that must notice a
    /// sleep compares the two.
    virtual std::chrono::system_clock::time_point wallNow() const { return std::chrono::system_clock::now(); }

    /// Calls `work` once `delay` has passed, on a thread of the clock's choosing. Callers that need their own
    /// queue post from inside `work`. Cancelling the handle before it fires stops it.
    virtual TimerHandle schedule(Duration delay, std::function<void()> work) = 0;
};

} // namespace quillmoor
