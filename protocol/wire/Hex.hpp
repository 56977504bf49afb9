#pragma once

#include "platform/base/Bytes.hpp"

#include <string>

namespace quillmoor::Hex {

/// Two lower-case hexadecimal digits per byte, no separators.
std::string lowercase(ByteView bytes);

} // namespace quillmoor::Hex
