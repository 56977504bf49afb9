#include "bench/soak/ViewerPace.hpp"

#include "platform/runtime/Clock.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace quillmoor::bench {

namespace {

constexpr std::uint64_t paceSecondMicros = 1'000'000;
/// What is read after the stall, up to the end of the minute.
constexpr std::uint64_t readingAfterStallMicros = 10 * paceSecondMicros;
constexpr std::uint64_t longestStallSeconds = 45;
/// What comes in right after a stall is what waited during it.
constexpr std::uint64_t settlingMicros = paceSecondMicros;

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
    if (kind == "stalling") {
        const std::uint64_t seconds = positiveNumber(amount, text);
        if (seconds > longestStallSeconds) throw std::invalid_argument("a stall of at most 45 s: " + text);
        return ViewerPace(Kind::stalling, seconds);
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
        return now >= stallEnd() - amount_ * paceSecondMicros && now < stallEnd() ? stallEnd() : now;
    if (kind_ == Kind::full) return now;
    if (!throttleStart_) throttleStart_ = now;
    bytesRead_ += bytes;
    return throttleStart_ + bytesRead_ * 8 * paceSecondMicros / amount_;
}

bool ViewerPace::counts(std::uint64_t micros) const {
    std::lock_guard guard(lock_);
    return kind_ != Kind::stalling || micros >= stallEnd() + settlingMicros;
}

std::uint64_t ViewerPace::stallEnd() const { return minuteStart_ + 60 * paceSecondMicros - readingAfterStallMicros; }

std::string ViewerPace::description() const {
    if (kind_ == Kind::full) return "reading in full";
    if (kind_ == Kind::stalling) return "stalling " + std::to_string(amount_) + " s";
    char text[48];
    std::snprintf(text, sizeof text, "throttled to %g Mbit/s", double(amount_) / 1e6);
    return text;
}

} // namespace quillmoor::bench
