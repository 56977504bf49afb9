#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

/// `text` with every control character (C0, DEL, C1, and the line and paragraph separators U+2028/U+2029)
/// replaced by U+FFFD, so text a peer chose cannot break a log line or forge one when shown or logged.
std::string printableText(std::string_view text);

} // namespace quillmoor
