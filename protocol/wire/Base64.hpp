#pragma once

#include "platform/base/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::Base64 {

/// Standard alphabet, with padding.
std::string encode(ByteView bytes);

/// Strict: standard alphabet, padded to a multiple of four, no white space. Nothing for anything else.
std::optional<Bytes> decode(std::string_view text);

} // namespace quillmoor::Base64
