#pragma once

#include <chrono>
#include <cstdint>

namespace quillmoor::TerminalProtocol {

/// How long the host keeps a shell whose device has gone away.
inline constexpr std::chrono::seconds detachedLifetime{600};
/// How much recent output the host keeps per shell for a device that reattaches.
inline constexpr std::int64_t replayCapacity = 524'288;

} // namespace quillmoor::TerminalProtocol
