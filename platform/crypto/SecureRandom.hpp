#pragma once

#include "platform/base/Bytes.hpp"

#include <cstddef>
#include <span>

namespace quillmoor::SecureRandom {

/// Fills `out` from the system's cryptographically secure source. Throws `CryptoError` when the source
/// fails, so bytes it did not fill are never used as a secret.
void fill(std::span<std::uint8_t> out);

/// `count` bytes from the secure source; throws `CryptoError` like `fill`.
Bytes bytes(std::size_t count);

} // namespace quillmoor::SecureRandom
