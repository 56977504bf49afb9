#pragma once

#include <cstdint>
#include <mutex>

namespace quillmoor {

/// Hands out stream ids from one side's half of the id space (host even from 2, device odd from 1), so the
/// two sides never pick the same id. 0 is never handed out.
class StreamIDs {
public:
    enum class Side { client, host };

    explicit StreamIDs(Side side) : next_(side == Side::host ? 2u : 1u) {}
    /// Starts at a given id of the side's half (to resume a sequence).
    StreamIDs(Side side, std::uint32_t next) : next_(next != 0 ? next : (side == Side::host ? 2u : 1u)) {}

    std::uint32_t make() {
        std::lock_guard guard(lock_);
        const std::uint32_t id = next_;
        next_ += 2;
        if (next_ == 0) next_ = 2;
        return id;
    }

private:
    std::mutex lock_;
    std::uint32_t next_;
};

} // namespace quillmoor
