#pragma once

// Power management that records every call, knows which assertions are held, and can be told to refuse; the
// refusal codes of a real system cannot be provoked here.

#include "platform/power/PowerManager.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillmoor::testing {

class FakePower final : public PowerManager {
public:
    PowerAssertion createAssertion(PowerAssertionType type, const std::string& name) override;
    void releaseAssertion(std::uint32_t id) override;
    void declareUserActivity(const std::string& name) override;
    bool isDisplayAsleep() override { return asleep; }

    /// How many assertions are held now.
    std::size_t holding();

    std::mutex mutex;
    /// Every call in order: "create <type> <name> -> <id>", "release <id>", "activity <name>".
    std::vector<std::string> calls;
    std::set<std::uint32_t> held;
    /// The status creating each kind of assertion answers with; 0 takes it.
    std::int32_t displayStatus = 0, systemStatus = 0;
    std::uint32_t nextID = 100;
    std::atomic<bool> asleep = false;
    /// Runs inside the next creation of a system assertion, as another thread could.
    std::function<void()> duringSystemCreate;
};

} // namespace quillmoor::testing
