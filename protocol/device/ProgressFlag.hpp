#pragma once

#include <mutex>

namespace quillmoor {

/// Raised by the progress reports of running copies and lowered by the change flush, so that at most one
/// hop from the stream threads to the queue is under way per flush period.
class ProgressFlag {
public:
    /// Raises the flag; true when it was down (the caller makes the hop).
    bool raise() {
        std::lock_guard guard(lock_);
        const bool wasDown = !raised_;
        raised_ = true;
        return wasDown;
    }
    void lower() {
        std::lock_guard guard(lock_);
        raised_ = false;
    }

private:
    std::mutex lock_;
    bool raised_ = false;
};

} // namespace quillmoor
