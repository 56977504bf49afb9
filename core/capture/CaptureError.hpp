#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

class PlatformError;

/// Why a capture could not start.
class CaptureError : public std::runtime_error {
public:
    enum class Kind { displayNotFound, shareableContentFailed, invalidFrameRate };

    /// "no shareable display with id <displayID>"
    static CaptureError displayNotFound(std::uint32_t displayID);
    /// "display list failed: <domain> <code> - <text>"
    static CaptureError shareableContentFailed(const PlatformError& error);
    /// "invalid frame rate <fps>": a stream needs at least one frame a second.
    static CaptureError invalidFrameRate(long long fps);

    Kind kind() const { return kind_; }

private:
    CaptureError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

} // namespace quillmoor
