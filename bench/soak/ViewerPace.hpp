#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillmoor::bench {

/// How a viewer reads its video during a minute it watches (times in microseconds of the machine's monotonic
/// clock, as frames are stamped): everything as it comes, throttled to a bit rate, everything through a link of a
/// bit rate, or everything but for a pause that ends ten seconds before the minute does, so that what came after
/// the pause can be told apart: a stall, in which the device stops reading, or a freeze, in which its whole
/// process stops. Its operations may be called from any thread.
class ViewerPace {
public:
    /// "full", "throttled:<bit/s>", "linked:<bit/s>", "stalling:<seconds, at most 45>" or "frozen:<seconds, at
    /// most 45>"; throws std::invalid_argument for anything else.
    static ViewerPace parse(const std::string& text);

    /// A minute of watching begins at `micros`.
    void begin(std::uint64_t micros);
    /// Waits until `bytes` more may be read: while the stall lasts, or until the bit rate allows them.
    void read(std::size_t bytes);
    /// When the minute's pause begins and ends; none for a pace without one.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pause() const;
    /// Whether the pause stops the whole process rather than the reading.
    bool freezes() const { return kind_ == Kind::frozen; }
    /// The rate of the link the device is behind; none when it is not.
    std::optional<std::uint64_t> linkBitsPerSecond() const;
    /// Reads as "reading in full", "throttled to 2 Mbit/s", "behind a 2 Mbit/s link", "stalling 30 s" or
    /// "frozen 20 s".
    std::string description() const;

private:
    enum class Kind { full, throttled, linked, stalling, frozen };

    ViewerPace(Kind kind, std::uint64_t amount);

    /// Under the lock.
    std::uint64_t pauseEnd() const;
    std::uint64_t readableAt(std::size_t bytes);

    const Kind kind_;
    /// Bits per second when throttled or linked, the pause's seconds when stalling or frozen.
    const std::uint64_t amount_;
    mutable std::mutex lock_;
    std::uint64_t minuteStart_ = 0;
    /// The first read of the minute and the bytes read since, for the throttle.
    std::uint64_t throttleStart_ = 0;
    std::uint64_t bytesRead_ = 0;
};

} // namespace quillmoor::bench
