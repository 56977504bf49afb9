#pragma once

#include <cstdint>

namespace quillmoor::TransferDefaults {

/// Largest number of data bytes one transfer chunk carries.
inline constexpr std::int64_t chunkSize = 262'144;
/// Transport send backlog at which a sender stops handing out chunks.
inline constexpr std::int64_t maxInFlight = 4'194'304;

} // namespace quillmoor::TransferDefaults
