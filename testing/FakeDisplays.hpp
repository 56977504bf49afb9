#pragma once

// Displays in memory, for what one X screen cannot show: several displays, hiDPI modes, a display unplugged
// under a test, a list that cannot be read. A completed transaction changes what the list reads next.

#include "platform/base/PlatformError.hpp"
#include "platform/screen/DisplayConfigurator.hpp"
#include "platform/screen/DisplayList.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillmoor::testing {

class FakeDisplays final : public DisplayList, public DisplayConfigurator {
public:
    using Origins = std::map<std::uint32_t, std::pair<double, double>>;

    std::vector<DisplayInfo> displays() override;
    /// Throws `failure` too, as a list that cannot be read at all might.
    std::optional<DisplayRect> bounds(std::uint32_t id) override;
    std::optional<std::uint32_t> mainDisplayID() override;
    std::unique_ptr<DisplayConfiguration> begin() override;

    void add(std::uint32_t id, DisplayRect bounds, std::optional<DisplayMode> mode = std::nullopt);
    /// Moves or resizes a display, adding it when it is not there.
    void setBounds(std::uint32_t id, DisplayRect bounds);
    /// Removes a display; when it was the main one, the first listed becomes main.
    void unplug(std::uint32_t id);
    Origins origins();

    /// Held by every call; take it to change the fields below while a service runs.
    std::recursive_mutex mutex;
    std::vector<DisplayInfo> list;
    /// The main display; the first listed when none.
    std::optional<std::uint32_t> main;
    /// Display → the display it mirrors.
    std::map<std::uint32_t, std::uint32_t> mirroring;
    /// What reading the list throws; none when it reads.
    std::optional<PlatformError> failure;
    bool beginFails = false, completeFails = false;
    int begun = 0, completed = 0;
};

} // namespace quillmoor::testing
