#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::AgentText {

/// User-perceived characters (extended grapheme clusters) of UTF-8 text: "é" written as e and a combining
/// accent is one, a flag is one.
std::size_t characterCount(std::string_view text);

/// The first `characters` user-perceived characters of UTF-8 text; the whole text when it has no more.
std::string prefix(std::string_view text, std::size_t characters);

/// Unicode lower case.
std::string lowerCased(std::string_view text);

/// Without the spaces, tabs and other white space that is not a line break at either end.
std::string trimmingBlanks(std::string_view text);

/// Without white space and line breaks at either end.
std::string trimmingWhiteSpace(std::string_view text);

/// A coordinate with its fraction dropped (toward zero): 100.7 gives "100", -0.5 gives "0". Values that are
/// not finite are written "nan", "inf" or "-inf".
std::string wholeNumber(double value);

/// A number as an agent sent it: the shortest form that reads back as the same number, with an exponent where
/// that is shorter (1e+308, not 309 digits). Values that are not finite are written "nan", "inf" or "-inf".
std::string number(double value);

} // namespace quillmoor::AgentText
