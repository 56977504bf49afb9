#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::TextCharacters {

/// The user-perceived characters (extended grapheme clusters) of UTF-8 text, in order, each as its code points:
/// a carriage return followed by a line feed is one character, a combining mark stays with the character before
/// it (never with a control character), and a flag, an emoji sequence joined by zero-width joiners or a Hangul
/// syllable written as its letters is one character. A malformed byte reads as U+FFFD.
std::vector<std::u32string> split(std::string_view utf8);

} // namespace quillmoor::TextCharacters
