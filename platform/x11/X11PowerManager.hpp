#pragma once

#include "platform/power/PowerManager.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

class InhibitorLock;
class X11Connection;

/// Power management on an X desktop. The display assertion suspends the X screen saver (MIT-SCREEN-SAVER),
/// which also suspends DPMS, for as long as it is held; the server drops it by itself if our connection goes.
/// The system assertion is a logind "idle:sleep" inhibitor lock; without a system bus it is refused with the
/// bus's error as status. User activity resets the screen saver and turns a DPMS-blanked monitor back on.
class X11PowerManager final : public PowerManager {
public:
    /// Status of a display assertion on a server without the screen-saver extension or whose connection broke.
    static constexpr std::int32_t unavailable = -1;

    explicit X11PowerManager(std::shared_ptr<X11Connection> connection);
    ~X11PowerManager() override;

    PowerAssertion createAssertion(PowerAssertionType type, const std::string& name) override;
    void releaseAssertion(std::uint32_t id) override;
    void declareUserActivity(const std::string& name) override;
    /// DPMS has put the monitors in standby, suspend or off; never on a server without DPMS.
    bool isDisplayAsleep() override;

private:
    std::int32_t suspendScreenSaver(bool suspend);

    std::shared_ptr<X11Connection> connection_;
    bool hasScreenSaver_ = false;
    bool hasDpms_ = false;

    std::mutex mutex_;
    std::uint32_t nextID_ = 1;
    /// Each held assertion: the inhibitor lock of a system assertion, none for a display assertion.
    std::map<std::uint32_t, std::unique_ptr<InhibitorLock>> held_;
};

} // namespace quillmoor
