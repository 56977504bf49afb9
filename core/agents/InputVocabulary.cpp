#include "core/agents/InputVocabulary.hpp"

namespace quillmoor {

std::string_view description(InputButton button) {
    switch (button) {
    case InputButton::left: return "left";
    case InputButton::right: return "right";
    case InputButton::middle: return "middle";
    }
    return "left";
}

} // namespace quillmoor
