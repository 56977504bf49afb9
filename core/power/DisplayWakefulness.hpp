#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillmoor {

class PowerManager;

/// Keeps the display and the machine awake while its owner works from elsewhere: two power assertions,
/// display and system, held from `begin` to `end`, and declarations of user activity. Reports what it did
/// through `onChange`, outside its lock, on the thread that called. Any thread may call it.
class DisplayWakefulness {
public:
    using ChangeHandler = std::function<void(const std::string&)>;

    explicit DisplayWakefulness(std::shared_ptr<PowerManager> power);
    /// Runs `end()` first, so the assertions never outlive their owner.
    ~DisplayWakefulness();
    DisplayWakefulness(const DisplayWakefulness&) = delete;
    DisplayWakefulness& operator=(const DisplayWakefulness&) = delete;

    void setOnChange(ChangeHandler handler);
    bool isHeld() const;
    /// Takes both assertions, named `reason`, unless a begin is in force. A refused assertion is not retried
    /// until `end()` has run.
    void begin(const std::string& reason);
    /// Releases what `begin` took, if a begin is in force.
    void end();
    /// Wakes the display if it slept and restarts the idle timers, held or not.
    void noteActivity(const std::string& reason);

private:
    void report(const std::string& message);

    std::shared_ptr<PowerManager> power_;
    mutable std::mutex lock_;
    std::uint32_t displayAssertion_ = 0;
    std::uint32_t systemAssertion_ = 0;
    bool held_ = false;
    /// Counts begins, so that a begin whose assertions arrive after an end lets them go.
    std::uint64_t generation_ = 0;
    ChangeHandler onChange_;
};

} // namespace quillmoor
