#pragma once

namespace quillmoor::GraphemeExtend {

/// Whether the code point joins the character before it into one user-perceived character (a combining
/// accent, a joiner, a skin-tone modifier...), so that the two are never taken apart.
bool extendsPrevious(char32_t codePoint);

} // namespace quillmoor::GraphemeExtend
