#pragma once

// Running and installed apps in memory: activations and launches are recorded, a launched app appears among
// the running ones with one window, and a launch can be made to fail.

#include "platform/screen/AppWorkspace.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {

class FakeWorkspace final : public AppWorkspace {
public:
    std::vector<RunningApp> runningApps() override;
    bool activate(const RunningApp& app, std::optional<std::uint32_t> windowID) override;
    std::vector<InstalledApp> installedApps() override { return installed; }
    std::vector<std::string> applicationFolders() override { return {"/usr/share/applications"}; }
    /// The launched app runs as pid 4242 with window 77.
    std::int64_t launch(const InstalledApp& app) override;
    bool isScreenLocked() override { return locked; }

    std::mutex lock;
    std::vector<RunningApp> running;
    std::vector<InstalledApp> installed;
    std::vector<std::string> activated;
    std::vector<std::string> launched;
    std::optional<std::string> launchFailure;
    bool locked = false;
};

} // namespace quillmoor::testing
