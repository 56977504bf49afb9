#include "testing/FakeWorkspace.hpp"

#include <stdexcept>

namespace quillmoor::testing {

std::vector<RunningApp> FakeWorkspace::runningApps() {
    std::lock_guard guard(lock);
    return running;
}

bool FakeWorkspace::activate(const RunningApp& app, std::optional<std::uint32_t> windowID) {
    std::lock_guard guard(lock);
    activated.push_back(app.name + (windowID ? " " + std::to_string(*windowID) : ""));
    return true;
}

std::int64_t FakeWorkspace::launch(const InstalledApp& app) {
    std::lock_guard guard(lock);
    launched.push_back(app.id);
    if (launchFailure) throw std::runtime_error(*launchFailure);
    RunningApp started{4242, app.name, app.id, ActivationPolicy::regular, false, false, {{77, app.name}}};
    running.push_back(started);
    return 4242;
}

} // namespace quillmoor::testing
