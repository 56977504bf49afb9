#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>

namespace quillmoor {

/// The newest output of one shell, so that a device that reattaches can be given what it missed. Output
/// offsets count every byte the shell ever wrote and never go backwards.
class ReplayBuffer {
public:
    struct Replay {
        /// Offset of the first byte of `data`.
        std::uint64_t from = 0;
        Bytes data;
        /// Some output the device has not seen was already dropped.
        bool gap = false;
        bool operator==(const Replay&) const = default;
    };

    /// A capacity below 1 counts as 1.
    explicit ReplayBuffer(std::int64_t capacity);

    void append(ByteView data);
    /// What to replay to a device that has received everything before `offset`.
    Replay since(std::uint64_t offset) const;

    std::int64_t capacity() const { return capacity_; }
    /// Offset of the first kept byte.
    std::uint64_t start() const { return start_; }
    /// The offset the next output byte will get.
    std::uint64_t end() const { return start_ + bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }

private:
    std::int64_t capacity_;
    Bytes bytes_;
    std::uint64_t start_ = 0;
};

} // namespace quillmoor
