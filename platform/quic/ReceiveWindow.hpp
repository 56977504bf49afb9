#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace quillmoor {

/// A stream's receive window that follows its reader: the sender may run as far beyond what the reader has
/// taken as the reader took over the last `span`, and never less than `floor` nor more than `ceiling`. A reader
/// that keeps up lets a fast sender run ahead, so a window never holds a link back for long; one that takes little
/// holds the sender close, so what waits unread is a fraction of a second of what the reader takes.
///
/// The sender's limit never moves back: a window that shrinks waits for the reader to take up the slack.
class ReceiveWindow {
public:
    using Clock = std::chrono::steady_clock;

    ReceiveWindow(std::uint64_t floor, std::uint64_t ceiling, Clock::duration span);

    /// How far beyond what the reader has taken the sender may run now.
    std::uint64_t size() const;
    /// The limit the sender was given: all the reader has taken, and the window beyond it.
    std::uint64_t limit() const { return limit_; }
    /// The reader took `bytes` at `now`; returns how far the sender's limit moves on.
    std::uint64_t took(std::uint64_t bytes, Clock::time_point now);

private:
    const std::uint64_t floor_;
    const std::uint64_t ceiling_;
    const Clock::duration span_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> recent_;
    std::uint64_t recentBytes_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t limit_;
};

} // namespace quillmoor
