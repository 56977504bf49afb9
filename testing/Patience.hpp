#pragma once

#include <chrono>

namespace quillmoor::testing {

/// How long a test waits for something another thread or process does before it calls it missing: far above
/// the time it takes on a loaded two-core machine under a sanitizer, so no test depends on the machine's speed.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(30);

} // namespace quillmoor::testing
