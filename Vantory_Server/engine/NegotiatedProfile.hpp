#pragma once

#include "protocol/video/VideoProfile.hpp"

#include <mutex>

namespace quillmoor {

/// The video profile currently chosen for the viewers, read by the frame path and changed by negotiation.
class NegotiatedProfile {
public:
    explicit NegotiatedProfile(VideoProfile value) : value_(value) {}

    VideoProfile value() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set(VideoProfile value) {
        std::lock_guard guard(lock_);
        value_ = value;
    }
    /// Stores `value` unless it has the current codec and chroma (a different hardware-decode flag alone does
    /// not replace it); true when it was stored.
    bool replaceIfDifferent(VideoProfile value) {
        std::lock_guard guard(lock_);
        if (value.key() == value_.key()) return false;
        value_ = value;
        return true;
    }

private:
    mutable std::mutex lock_;
    VideoProfile value_;
};

} // namespace quillmoor
