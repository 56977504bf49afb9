#pragma once

#include <string>
#include <string_view>

namespace quillmoor::Utf8 {

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF).
bool isValid(std::string_view text);
/// `text` with every byte that does not begin a well-formed character replaced by U+FFFD, for showing a
/// name that cannot be used as it is.
std::string repaired(std::string_view text);

} // namespace quillmoor::Utf8
