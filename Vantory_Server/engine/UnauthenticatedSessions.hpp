#pragma once

#include <cstdint>
#include <mutex>

namespace quillmoor {

/// How many connections are still authenticating.
class UnauthenticatedSessions {
public:
    std::int64_t count() const {
        std::lock_guard guard(lock_);
        return count_;
    }
    /// Counts one more unless `limit` are already counted; false when the limit was reached.
    bool raiseBelow(std::int64_t limit) {
        std::lock_guard guard(lock_);
        if (count_ >= limit) return false;
        ++count_;
        return true;
    }
    /// One of them finished, however it ended.
    void lower() {
        std::lock_guard guard(lock_);
        --count_;
    }

private:
    mutable std::mutex lock_;
    std::int64_t count_ = 0;
};

} // namespace quillmoor
