#pragma once

// The byte types of the crypto layer; the same aliases as the protocol's, redeclared here so the platform
// layer does not reach up into the protocol library.
#include <cstdint>
#include <span>
#include <vector>

namespace quillmoor {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

} // namespace quillmoor
