#pragma once

#include "platform/runtime/ManualClock.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace quillmoor::testing {

/// Runs a call that waits on `clock` on a thread of its own and moves the clock on whenever the call is waiting,
/// so its sleeps pass in virtual time. Returns the call's result.
template <class Work>
auto inVirtualTime(ManualClock& clock, Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        if (clock.pendingTimers() > 0) clock.advance(std::chrono::milliseconds(100));
    return result.get();
}

} // namespace quillmoor::testing
