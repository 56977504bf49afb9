#include "platform/quic/NewConnectionLimit.hpp"

#include <algorithm>

namespace quillmoor {

namespace {

/// The addresses remembered before those with their whole allowance are forgotten.
constexpr std::size_t rememberedAddresses = 1024;

} // namespace

NewConnectionLimit::NewConnectionLimit(std::size_t burst, Clock::duration interval)
    : interval_(interval), tolerance_(interval * static_cast<Clock::rep>(std::max<std::size_t>(burst, 1) - 1)),
      forgetAt_(rememberedAddresses) {}

void NewConnectionLimit::hold(Clock::duration span) {
    heldUntil_ = (Clock::now() + span).time_since_epoch().count();
}

bool NewConnectionLimit::holds(Clock::time_point now) const {
    return now.time_since_epoch().count() < heldUntil_.load();
}

// Each connection moves the address's due time on by one interval from the later of now and where it stood; a
// connection whose due time lies further ahead than the burst allows is over the limit. Uncounted while the
// limit does not hold, an address's due time still stops where its allowance is spent.
bool NewConnectionLimit::admits(std::uint32_t address, Clock::time_point now) {
    if (due_.size() >= forgetAt_) forgetWholeAllowances(now);
    const auto [entry, added] = due_.try_emplace(address, now);
    const Clock::time_point start = std::max(entry->second, now);
    if (start - now > tolerance_) return !holds(now);
    entry->second = start + interval_;
    return true;
}

void NewConnectionLimit::takeBack(std::uint32_t address) {
    if (const auto found = due_.find(address); found != due_.end()) found->second -= interval_;
}

void NewConnectionLimit::forgetWholeAllowances(Clock::time_point now) {
    std::erase_if(due_, [now](const auto& entry) { return entry.second <= now; });
    forgetAt_ = std::max(rememberedAddresses, 2 * due_.size());
}

} // namespace quillmoor
