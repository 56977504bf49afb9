#include "core/capture/CaptureError.hpp"

#include "platform/base/PlatformError.hpp"

namespace quillmoor {

CaptureError CaptureError::displayNotFound(std::uint32_t displayID) {
    return {Kind::displayNotFound, "no shareable display with id " + std::to_string(displayID)};
}

CaptureError CaptureError::shareableContentFailed(const PlatformError& error) {
    return {Kind::shareableContentFailed,
            "display list failed: " + error.domain() + " " + std::to_string(error.code()) + " - " + error.what()};
}

CaptureError CaptureError::invalidFrameRate(long long fps) {
    return {Kind::invalidFrameRate, "invalid frame rate " + std::to_string(fps)};
}

} // namespace quillmoor
