#pragma once

#include "protocol/wire/Date.hpp"
#include "protocol/wire/Json.hpp"

#include <cmath>
#include <cstdint>

namespace quillmoor {

/// A date as its JSON number: whole seconds are written without a fraction.
inline Json dateValue(Date date) {
    const double seconds = date.secondsSinceReference;
    if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9.0e15) return static_cast<std::int64_t>(seconds);
    return seconds;
}

} // namespace quillmoor
