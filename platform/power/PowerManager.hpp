#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

/// What an assertion keeps from happening while the user is idle.
enum class PowerAssertionType { preventUserIdleDisplaySleep, preventUserIdleSystemSleep };

/// "PreventUserIdleDisplaySleep", "PreventUserIdleSystemSleep".
std::string_view rawValue(PowerAssertionType type);

/// The outcome of asking for an assertion: status 0 and a non-zero id when it was taken, else the system's
/// non-zero status and id 0.
struct PowerAssertion {
    std::int32_t status = 0;
    std::uint32_t id = 0;
};

/// The system's power management: assertions that keep the display or the machine from sleeping while held,
/// and declarations of user activity. Safe to call from any thread.
class PowerManager {
public:
    virtual ~PowerManager() = default;
    /// `name` tells the system who holds the assertion and why.
    virtual PowerAssertion createAssertion(PowerAssertionType type, const std::string& name) = 0;
    /// Releases an assertion taken here; an unknown id does nothing.
    virtual void releaseAssertion(std::uint32_t id) = 0;
    /// As if the local user had just touched the machine: wakes the display and restarts the idle timers.
    virtual void declareUserActivity(const std::string& name) = 0;
    /// Whether the display is asleep (powered down by the system, not merely blanked).
    virtual bool isDisplayAsleep() = 0;
};

} // namespace quillmoor
