#pragma once

#include "platform/runtime/Clock.hpp"

namespace quillmoor {

/// Blocks the calling thread until `delay` has passed on `clock`, so that tests drive the wait in virtual time.
/// Never call it on the thread that advances a manual clock.
void sleepOn(Clock& clock, Clock::Duration delay);

} // namespace quillmoor
