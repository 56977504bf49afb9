#include "platform/runtime/ClockSleep.hpp"

#include <future>

namespace quillmoor {

void sleepOn(Clock& clock, Clock::Duration delay) {
    auto woken = std::make_shared<std::promise<void>>();
    auto future = woken->get_future();
    clock.schedule(delay, [woken] { woken->set_value(); });
    future.wait();
}

} // namespace quillmoor
