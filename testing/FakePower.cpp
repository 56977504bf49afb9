#include "testing/FakePower.hpp"

#include <utility>

namespace quillmoor::testing {

PowerAssertion FakePower::createAssertion(PowerAssertionType type, const std::string& name) {
    if (type == PowerAssertionType::preventUserIdleSystemSleep && duringSystemCreate)
        std::exchange(duringSystemCreate, nullptr)();
    std::lock_guard lock(mutex);
    const std::int32_t status = type == PowerAssertionType::preventUserIdleDisplaySleep ? displayStatus : systemStatus;
    const std::uint32_t id = status == 0 ? nextID++ : 0;
    if (id != 0) held.insert(id);
    calls.push_back("create " + std::string(rawValue(type)) + " " + name + " -> " + std::to_string(id));
    return {status, id};
}

void FakePower::releaseAssertion(std::uint32_t id) {
    std::lock_guard lock(mutex);
    held.erase(id);
    calls.push_back("release " + std::to_string(id));
}

void FakePower::declareUserActivity(const std::string& name) {
    std::lock_guard lock(mutex);
    calls.push_back("activity " + name);
}

std::size_t FakePower::holding() {
    std::lock_guard lock(mutex);
    return held.size();
}

} // namespace quillmoor::testing
