#pragma once

#include <string_view>

namespace quillmoor {

/// Why the offering side could not serve a clipboard request; the description travels as the stream's failure
/// reason.
enum class ClipboardRefusal { changed, unreadable, tooLarge };

std::string_view description(ClipboardRefusal refusal);

} // namespace quillmoor
