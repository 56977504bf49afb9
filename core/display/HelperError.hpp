#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

/// Why the display helper session holds no (new) display.
class HelperError : public std::runtime_error {
public:
    enum class Kind {
        helperNotFound,
        launchFailed,
        helperReported,
        badHandshake,
        handshakeTimedOut,
    };

    /// "quillmoor-displayd not found at <path>"
    static HelperError helperNotFound(const std::string& path);
    /// "could not launch quillmoor-displayd: <reason>"
    static HelperError launchFailed(const std::string& reason);
    /// "quillmoor-displayd: <message>"
    static HelperError helperReported(const std::string& message);
    /// "unreadable handshake from quillmoor-displayd: <line>"
    static HelperError badHandshake(const std::string& line);
    /// "quillmoor-displayd did not report a display in time"
    static HelperError handshakeTimedOut();

    Kind kind() const { return kind_; }
    /// The path, reason, message or line the error carries; empty when it carries none.
    const std::string& payload() const { return payload_; }

private:
    HelperError(Kind kind, std::string payload, const std::string& description)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

} // namespace quillmoor
