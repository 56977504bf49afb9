#pragma once

#include "protocol/wire/Date.hpp"

#include <functional>

namespace quillmoor {

/// Where a view with a timeline reads the current date: the system clock in the program, a pinned date in
/// tests.
using ViewClock = std::function<Date()>;

/// The system clock.
inline ViewClock systemClock() { return [] { return Date::now(); }; }

} // namespace quillmoor
