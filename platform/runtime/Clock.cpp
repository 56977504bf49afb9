#include "platform/runtime/Clock.hpp"

#include "platform/runtime/ProcessRuntime.hpp"

#include <ctime>

namespace quillmoor {

std::uint64_t Clock::micros() {
    timespec ts{};
    // CLOCK_MONOTONIC stops while the machine sleeps, like the uptime clock the protocol speaks of.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::shared_ptr<Clock> Clock::system() { return ProcessRuntime::instance().clock(); }

} // namespace quillmoor
