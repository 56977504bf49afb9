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

private:
    mutable std::mutex lock_;
    std::int64_t count_ = 0;
};

} // namespace quillmoor
