#pragma once

#include "platform/runtime/SystemClock.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace quillmoor::bench {

/// The real clock, noting when each scheduled piece of work fires: capture is paced by this clock, so a
/// frame's capture began at the last firing before its pixels were read.
class RecordingClock final : public Clock {
public:
    TimePoint now() const override { return clock_.now(); }
    TimerHandle schedule(Duration delay, std::function<void()> work) override;

    /// `Clock::micros()` of the last firing at or before `micros`.
    std::optional<std::uint64_t> firedAtOrBefore(std::uint64_t micros) const;

private:
    SystemClock clock_;
    mutable std::mutex lock_;
    std::deque<std::uint64_t> fired_;
};

} // namespace quillmoor::bench
