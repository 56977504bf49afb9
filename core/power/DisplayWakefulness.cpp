#include "core/power/DisplayWakefulness.hpp"

#include "platform/power/PowerManager.hpp"

#include <utility>

namespace quillmoor {

DisplayWakefulness::DisplayWakefulness(std::shared_ptr<PowerManager> power) : power_(std::move(power)) {}

DisplayWakefulness::~DisplayWakefulness() { end(); }

void DisplayWakefulness::setOnChange(ChangeHandler handler) {
    std::lock_guard lock(lock_);
    onChange_ = std::move(handler);
}

bool DisplayWakefulness::isHeld() const {
    std::lock_guard lock(lock_);
    return held_;
}

void DisplayWakefulness::begin(const std::string& reason) {
    {
        std::lock_guard lock(lock_);
        if (held_) return;
        held_ = true;
    }
    power_->declareUserActivity(reason);
    const PowerAssertion display = power_->createAssertion(PowerAssertionType::preventUserIdleDisplaySleep, reason);
    const PowerAssertion system = power_->createAssertion(PowerAssertionType::preventUserIdleSystemSleep, reason);
    {
        std::lock_guard lock(lock_);
        displayAssertion_ = display.status == 0 ? display.id : 0;
        systemAssertion_ = system.status == 0 ? system.id : 0;
    }
    if (display.status != 0)
        report("could not hold the display awake (" + std::to_string(display.status) +
               "); it may sleep and the client will see black");
    else
        report("holding the display awake while a client is connected");
}

void DisplayWakefulness::end() {
    std::uint32_t display, system;
    {
        std::lock_guard lock(lock_);
        if (!held_) return;
        held_ = false;
        display = std::exchange(displayAssertion_, 0);
        system = std::exchange(systemAssertion_, 0);
    }
    if (display != 0) power_->releaseAssertion(display);
    if (system != 0) power_->releaseAssertion(system);
    report("released the display sleep assertion");
}

void DisplayWakefulness::noteActivity(const std::string& reason) { power_->declareUserActivity(reason); }

void DisplayWakefulness::report(const std::string& message) {
    ChangeHandler handler;
    {
        std::lock_guard lock(lock_);
        handler = onChange_;
    }
    if (handler) handler(message);
}

} // namespace quillmoor
