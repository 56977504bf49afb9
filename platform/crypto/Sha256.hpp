#pragma once

#include "platform/base/Bytes.hpp"

#include <cstddef>

namespace quillmoor::Sha256 {

inline constexpr std::size_t digestSize = 32;

/// SHA-256 of `data`.
Bytes hash(ByteView data);

/// HMAC-SHA256 of `data` under `key`.
Bytes hmac(ByteView key, ByteView data);

/// HKDF-SHA256 (extract, then expand) giving `length` bytes; an empty salt or info is allowed.
/// Throws `CryptoError` for a length the construction cannot give (above 255 × 32).
Bytes hkdf(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

} // namespace quillmoor::Sha256
