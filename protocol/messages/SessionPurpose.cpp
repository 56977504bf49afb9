#include "protocol/messages/SessionPurpose.hpp"

namespace quillmoor {

std::string_view rawValue(SessionPurpose purpose) {
    switch (purpose) {
    case SessionPurpose::display: return "display";
    case SessionPurpose::files: return "files";
    case SessionPurpose::terminal: return "terminal";
    }
    return "display";
}

std::optional<SessionPurpose> sessionPurposeFromRaw(std::string_view raw) {
    for (SessionPurpose purpose : allSessionPurposes)
        if (rawValue(purpose) == raw) return purpose;
    return std::nullopt;
}

} // namespace quillmoor
