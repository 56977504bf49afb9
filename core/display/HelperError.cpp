#include "core/display/HelperError.hpp"

namespace quillmoor {

HelperError HelperError::helperNotFound(const std::string& path) {
    return {Kind::helperNotFound, path, "quillmoor-displayd not found at " + path};
}

HelperError HelperError::launchFailed(const std::string& reason) {
    return {Kind::launchFailed, reason, "could not launch quillmoor-displayd: " + reason};
}

HelperError HelperError::helperReported(const std::string& message) {
    return {Kind::helperReported, message, "quillmoor-displayd: " + message};
}

HelperError HelperError::badHandshake(const std::string& line) {
    return {Kind::badHandshake, line, "unreadable handshake from quillmoor-displayd: " + line};
}

HelperError HelperError::handshakeTimedOut() {
    return {Kind::handshakeTimedOut, {}, "quillmoor-displayd did not report a display in time"};
}

} // namespace quillmoor
