#include "protocol/clipboard/ClipboardRefusal.hpp"

namespace quillmoor {

std::string_view description(ClipboardRefusal refusal) {
    switch (refusal) {
    case ClipboardRefusal::changed: return "the clipboard has changed since";
    case ClipboardRefusal::unreadable: return "the clipboard could not be read";
    case ClipboardRefusal::tooLarge: return "too large to send by clipboard";
    }
    return "the clipboard has changed since";
}

} // namespace quillmoor
