#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quillmoor::bench {

/// How a viewer reads its video during a minute it watches (times in microseconds of the machine's monotonic
/// clock, as frames are stamped): everything as it comes, throttled to a bit rate, or everything but for a stall
/// that ends ten seconds before the minute does, so that what came after the stall can be told apart. Its
/// operations may be called from any thread.
class ViewerPace {
public:
    /// "full", "throttled:<bit/s>" or "stalling:<seconds, at most 45>"; throws std::invalid_argument for
    /// anything else.
    static ViewerPace parse(const std::string& text);

    /// A minute of watching begins at `micros`.
    void begin(std::uint64_t micros);
    /// Waits until `bytes` more may be read: while the stall lasts, or until the bit rate allows them.
    void read(std::size_t bytes);
    /// Whether a picture decoded at `micros` counts towards the ages: for a stalling viewer, only from one
    /// second after the stall's end on, when what waited during the stall has come in.
    bool counts(std::uint64_t micros) const;
    /// Reads as "reading in full", "throttled to 2 Mbit/s" or "stalling 30 s".
    std::string description() const;

private:
    enum class Kind { full, throttled, stalling };

    ViewerPace(Kind kind, std::uint64_t amount);

    /// Under the lock.
    std::uint64_t stallEnd() const;
    std::uint64_t readableAt(std::size_t bytes);

    const Kind kind_;
    /// Bits per second when throttled, the stall's seconds when stalling.
    const std::uint64_t amount_;
    mutable std::mutex lock_;
    std::uint64_t minuteStart_ = 0;
    /// The first read of the minute and the bytes read since, for the throttle.
    std::uint64_t throttleStart_ = 0;
    std::uint64_t bytesRead_ = 0;
};

} // namespace quillmoor::bench
