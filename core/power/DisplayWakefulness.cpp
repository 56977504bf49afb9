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
    std::uint64_t generation;
    {
        std::lock_guard lock(lock_);
        if (held_) return;
        held_ = true;
        generation = ++generation_;
    }
    power_->declareUserActivity(reason);
    const PowerAssertion display = power_->createAssertion(PowerAssertionType::preventUserIdleDisplaySleep, reason);
    const PowerAssertion system = power_->createAssertion(PowerAssertionType::preventUserIdleSystemSleep, reason);
    const std::uint32_t displayID = display.status == 0 ? display.id : 0;
    const std::uint32_t systemID = system.status == 0 ? system.id : 0;
    bool stillWanted;
    {
        std::lock_guard lock(lock_);
        // An end, perhaps followed by another begin, may have run while the assertions were being taken; the
        // ids stored then would belong to nobody and keep the machine awake for good.
        stillWanted = held_ && generation_ == generation;
        if (stillWanted) {
            displayAssertion_ = displayID;
            systemAssertion_ = systemID;
        }
    }
    if (!stillWanted) {
        if (displayID != 0) power_->releaseAssertion(displayID);
        if (systemID != 0) power_->releaseAssertion(systemID);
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
