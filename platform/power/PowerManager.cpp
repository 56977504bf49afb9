#include "platform/power/PowerManager.hpp"

namespace quillmoor {

std::string_view rawValue(PowerAssertionType type) {
    switch (type) {
    case PowerAssertionType::preventUserIdleDisplaySleep: return "PreventUserIdleDisplaySleep";
    case PowerAssertionType::preventUserIdleSystemSleep: break;
    }
    return "PreventUserIdleSystemSleep";
}

} // namespace quillmoor
