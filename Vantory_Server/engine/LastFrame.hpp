#pragma once

#include "platform/media/MediaTime.hpp"
#include "platform/media/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

namespace quillmoor {

/// The newest captured frame, kept so that a keyframe can be made of a screen that is not changing, and the
/// presentation time of the newest frame handed on, so that a frame that does not advance it is dropped. Two
/// callers submit frames (the capture queue and the keyframe follow-up), so both live under one lock.
class LastFrame {
public:
    /// False when `pts` is not later than the newest time admitted: the frame is stale. Otherwise the time
    /// becomes the newest, and the frame the one kept when `remember` is set.
    bool admit(const std::shared_ptr<const PixelBuffer>& frame, MediaTime pts, bool remember);
    /// Drops the kept frame; the newest time stays.
    void forget();
    std::shared_ptr<const PixelBuffer> frame() const;

    /// The presentation time of every frame: microseconds of the monotonic clock (`Clock::micros`), whether the
    /// capture stamped it or a keyframe re-encode did, so the two never look stale to each other.
    static MediaTime presentationTime(std::uint64_t micros) {
        return MediaTime::make(std::int64_t(micros), 1'000'000);
    }
    /// Whether `a` is a later instant than `b`, whatever their timescales.
    static bool isLater(MediaTime a, MediaTime b);

private:
    mutable std::mutex lock_;
    std::shared_ptr<const PixelBuffer> frame_;
    MediaTime lastSubmitted_;
};

} // namespace quillmoor
