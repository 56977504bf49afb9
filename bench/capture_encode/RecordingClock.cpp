#include "bench/capture_encode/RecordingClock.hpp"

#include <algorithm>

namespace quillmoor::bench {

namespace {
constexpr std::size_t remembered = 4096;
}

TimerHandle RecordingClock::schedule(Duration delay, std::function<void()> work) {
    return clock_.schedule(delay, [this, work = std::move(work)] {
        {
            std::lock_guard guard(lock_);
            fired_.push_back(Clock::micros());
            if (fired_.size() > remembered) fired_.pop_front();
        }
        work();
    });
}

std::optional<std::uint64_t> RecordingClock::firedAtOrBefore(std::uint64_t micros) const {
    std::lock_guard guard(lock_);
    auto after = std::upper_bound(fired_.begin(), fired_.end(), micros);
    if (after == fired_.begin()) return std::nullopt;
    return *std::prev(after);
}

} // namespace quillmoor::bench
