#pragma once

#include "platform/runtime/Clock.hpp"

#include <stop_token>

namespace quillmoor {

/// Blocks the calling thread until `delay` has passed on `clock`, so that tests drive the wait in virtual time.
/// Never call it on the thread that advances a manual clock. A clock that stops drops its timers: the wait then
/// ends at once.
void sleepOn(Clock& clock, Clock::Duration delay);

/// The same wait, which also ends as soon as `stop` is requested; false when it ended so.
bool sleepOn(Clock& clock, Clock::Duration delay, std::stop_token stop);

} // namespace quillmoor
