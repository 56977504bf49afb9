#include "core/display/HelperError.hpp"

#include <fmt/format.h>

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

HelperError HelperError::replacementsPaused(int replacements, double windowSeconds) {
    return {Kind::replacementsPaused, {},
            fmt::format("display changes paused after {} replacements in {} seconds", replacements, windowSeconds)};
}

HelperError HelperError::geometryOutOfRange(long long width, long long height, long long scale, long long refresh) {
    return {Kind::geometryOutOfRange, {},
            fmt::format("display geometry out of range: {}x{} @{}x {} Hz", width, height, scale, refresh)};
}

} // namespace quillmoor
