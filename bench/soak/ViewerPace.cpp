#include "bench/soak/ViewerPace.hpp"

#include "platform/runtime/Clock.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace quillmoor::bench {

namespace {

constexpr std::uint64_t paceSecondMicros = 1'000'000;
/// What is read after the pause, up to the end of the minute.
constexpr std::uint64_t readingAfterPauseMicros = 10 * paceSecondMicros;
constexpr std::uint64_t longestPauseSeconds = 45;

std::uint64_t positiveNumber(const std::string& text, const std::string& whole) {
    std::size_t used = 0;
    const unsigned long long value = text.empty() || text[0] == '-' ? 0 : std::stoull(text, &used);
    if (value == 0 || used != text.size()) throw std::invalid_argument("not a pace: " + whole);
    return value;
}

} // namespace

ViewerPace::ViewerPace(Kind kind, std::uint64_t amount) : kind_(kind), amount_(amount) {}

ViewerPace ViewerPace::parse(const std::string& text) {
    if (text == "full") return ViewerPace(Kind::full, 0);
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string amount = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (kind == "throttled") return ViewerPace(Kind::throttled, positiveNumber(amount, text));
    if (kind == "linked") return ViewerPace(Kind::linked, positiveNumber(amount, text));
    if (kind == "stalling" || kind == "frozen") {
        const std::uint64_t seconds = positiveNumber(amount, text);
        if (seconds > longestPauseSeconds) throw std::invalid_argument("a pause of at most 45 s: " + text);
        return ViewerPace(kind == "stalling" ? Kind::stalling : Kind::frozen, seconds);
    }
    throw std::invalid_argument("not a pace: " + text);
}

void ViewerPace::begin(std::uint64_t micros) {
    std::lock_guard guard(lock_);
    minuteStart_ = micros;
    throttleStart_ = 0;
    bytesRead_ = 0;
}

// The wait is outside the lock, so that pictures are counted meanwhile.
void ViewerPace::read(std::size_t bytes) {
    const std::uint64_t until = readableAt(bytes);
    const std::uint64_t now = Clock::micros();
    if (until > now) std::this_thread::sleep_for(std::chrono::microseconds(until - now));
}

std::uint64_t ViewerPace::readableAt(std::size_t bytes) {
    std::lock_guard guard(lock_);
    const std::uint64_t now = Clock::micros();
    if (kind_ == Kind::stalling)
        return now >= pauseEnd() - amount_ * paceSecondMicros && now < pauseEnd() ? pauseEnd() : now;
    if (kind_ != Kind::throttled) return now;
    if (!throttleStart_) throttleStart_ = now;
    bytesRead_ += bytes;
    return throttleStart_ + bytesRead_ * 8 * paceSecondMicros / amount_;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ViewerPace::pause() const {
    if (kind_ != Kind::stalling && kind_ != Kind::frozen) return std::nullopt;
    std::lock_guard guard(lock_);
    return std::pair(pauseEnd() - amount_ * paceSecondMicros, pauseEnd());
}

std::optional<std::uint64_t> ViewerPace::linkBitsPerSecond() const {
    return kind_ == Kind::linked ? std::optional(amount_) : std::nullopt;
}

std::uint64_t ViewerPace::pauseEnd() const { return minuteStart_ + 60 * paceSecondMicros - readingAfterPauseMicros; }

std::string ViewerPace::description() const {
    char text[48];
    switch (kind_) {
    case Kind::full: return "reading in full";
    case Kind::stalling: return "stalling " + std::to_string(amount_) + " s";
    case Kind::frozen: return "frozen " + std::to_string(amount_) + " s";
    case Kind::throttled: std::snprintf(text, sizeof text, "throttled to %g Mbit/s", double(amount_) / 1e6); break;
    case Kind::linked: std::snprintf(text, sizeof text, "behind a %g Mbit/s link", double(amount_) / 1e6); break;
    }
    return text;
}

} // namespace quillmoor::bench
