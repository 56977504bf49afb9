#include "core/display/DesktopTakeover.hpp"

#include "core/display/WindowRestorer.hpp"
#include "platform/base/PlatformError.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/screen/ArrangementMark.hpp"
#include "platform/screen/DisplayConfigurator.hpp"

#include <algorithm>
#include <chrono>

namespace quillmoor {

namespace {

constexpr auto settleTime = std::chrono::milliseconds(500);

std::vector<DisplayInfo> without(std::vector<DisplayInfo> displays, std::uint32_t excluded) {
    std::erase_if(displays, [excluded](const DisplayInfo& info) { return info.displayID == excluded; });
    return displays;
}

std::optional<DisplayRect> boundsIn(const std::vector<DisplayInfo>& displays, std::uint32_t display) {
    for (const DisplayInfo& info : displays)
        if (info.displayID == display) return info.bounds;
    return std::nullopt;
}

} // namespace

DesktopTakeover::DesktopTakeover(std::shared_ptr<WindowRestorer> restorer, std::shared_ptr<DisplayList> displays,
                                 std::shared_ptr<DisplayConfigurator> configurator, std::shared_ptr<Clock> clock,
                                 Keeping keeping)
    : restorer_(std::move(restorer)), displays_(std::move(displays)), configurator_(std::move(configurator)),
      clock_(std::move(clock)), keeping_(std::move(keeping)) {}

DesktopTakeover::DesktopTakeover(std::shared_ptr<WindowRestorer> restorer, std::shared_ptr<DisplayList> displays,
                                 std::shared_ptr<DisplayConfigurator> configurator, std::shared_ptr<Clock> clock)
    : DesktopTakeover(std::move(restorer), std::move(displays), std::move(configurator), std::move(clock), Keeping{}) {}

std::vector<std::uint32_t> DesktopTakeover::activeDisplays(DisplayList& displays) {
    std::vector<std::uint32_t> ids;
    try {
        for (const DisplayInfo& info : displays.displays()) ids.push_back(info.displayID);
    } catch (const PlatformError&) {
        ids.clear();
    }
    return ids;
}

std::optional<std::uint32_t> DesktopTakeover::primaryPhysicalDisplay(DisplayList& displays, std::uint32_t excluding) {
    std::vector<std::uint32_t> others = activeDisplays(displays);
    std::erase(others, excluding);
    if (others.empty()) return std::nullopt;
    std::optional<std::uint32_t> main;
    try {
        main = displays.mainDisplayID();
    } catch (const PlatformError&) {
    }
    if (main && std::find(others.begin(), others.end(), *main) != others.end()) return main;
    return others.front();
}

std::vector<DisplayInfo> DesktopTakeover::readDisplays() const {
    try {
        return displays_->displays();
    } catch (const PlatformError&) {
        return {};
    }
}

std::optional<DisplayRect> DesktopTakeover::readBounds(std::uint32_t display) const {
    try {
        return displays_->bounds(display);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

void DesktopTakeover::settle() { sleepOn(*clock_, settleTime); }

void DesktopTakeover::saveArrangement(const std::vector<DisplayInfo>& active) {
    std::optional<std::uint32_t> main;
    try {
        main = displays_->mainDisplayID();
    } catch (const PlatformError&) {
    }
    previousMainDisplay_ = main.value_or(active.front().displayID);
    previousOrigins_.clear();
    previousSizes_ = {};
    try {
        previousSizes_.desktop = displays_->desktopSize();
    } catch (const PlatformError&) {
    }
    for (const DisplayInfo& info : active) {
        previousOrigins_[info.displayID] = {std::int32_t(info.bounds.x), std::int32_t(info.bounds.y)};
        previousSizes_.displays[info.displayID] = {info.bounds.width, info.bounds.height};
    }
}

// A display that came back at another size (a virtual display replaced by one of another shape) makes the old
// size meaningless; the desktop then fits the displays as they are.
std::optional<DisplaySize> DesktopTakeover::desktopSizeToRestore() const {
    if (!previousSizes_.desktop) return std::nullopt;
    for (const auto& [display, size] : previousSizes_.displays) {
        const std::optional<DisplayRect> current = readBounds(display);
        if (!current || DisplaySize{current->width, current->height} != size) return std::nullopt;
    }
    return previousSizes_.desktop;
}

bool DesktopTakeover::layOut(std::uint32_t virtualDisplay) {
    const std::vector<DisplayInfo> active = readDisplays();
    const std::vector<DisplayInfo> others = without(active, virtualDisplay);
    std::unique_ptr<DisplayConfiguration> configuration = configurator_->begin();
    if (!configuration) return false;
    // X has no rule that the display at the origin is the main one, so the virtual display is named main too.
    configuration->setOrigin(virtualDisplay, 0, 0);
    configuration->setMain(virtualDisplay);
    std::int32_t x = std::int32_t(boundsIn(active, virtualDisplay).value_or(DisplayRect{}).width);
    for (const DisplayInfo& other : others) {
        configuration->setOrigin(other.displayID, x, 0);
        x += std::int32_t(other.bounds.width);
    }
    return configuration->complete();
}

void DesktopTakeover::noteArrangement() {
    if (!keeping_.mark) return;
    std::vector<KeptWindow> windows;
    for (const KeptWindows& kept : keptWindows_)
        for (const WindowSnapshot& window : kept.windows) windows.push_back({window.element, window.frame});
    keeping_.mark->set(windows);
}

int DesktopTakeover::takeOver(std::uint32_t virtualDisplay) {
    std::lock_guard lock(lock_);
    if (previousMainDisplay_) return 0;
    const std::vector<DisplayInfo> active = readDisplays();
    if (active.empty()) return 0;
    const std::vector<DisplayInfo> others = without(active, virtualDisplay);
    saveArrangement(active);
    std::optional<DisplayRect> sourceBounds;
    if (auto source = primaryPhysicalDisplay(*displays_, virtualDisplay)) sourceBounds = boundsIn(active, *source);
    std::vector<WindowSnapshot> snapshots;
    for (const DisplayInfo& other : others) {
        std::vector<WindowSnapshot> found = restorer_->snapshot(other.bounds);
        snapshots.insert(snapshots.end(), found.begin(), found.end());
    }
    keptWindows_.clear();
    if (sourceBounds && !snapshots.empty()) keptWindows_.push_back({*previousMainDisplay_, *sourceBounds, snapshots});
    noteArrangement();
    // A failed layout keeps the saved state, so a later restore still puts the origins back.
    if (!layOut(virtualDisplay)) return 0;
    settle();
    const std::optional<DisplayRect> target = readBounds(virtualDisplay);
    // A virtual display gone during the settle has no area to move windows into.
    if (!sourceBounds || snapshots.empty() || !target) return 0;
    return restorer_->restore(snapshots, *sourceBounds, *target);
}

int DesktopTakeover::restore() {
    std::lock_guard lock(lock_);
    if (!previousMainDisplay_) return 0;
    const std::uint32_t main = *previousMainDisplay_;
    previousMainDisplay_.reset();
    if (std::unique_ptr<DisplayConfiguration> configuration = configurator_->begin()) {
        // The main display goes back where it was; on a system where the main display always sits at the origin
        // that is the origin.
        const auto saved = previousOrigins_.find(main);
        const Origin origin = saved != previousOrigins_.end() ? saved->second : Origin{};
        configuration->setOrigin(main, origin.x, origin.y);
        configuration->setMain(main);
        for (const auto& [display, previous] : previousOrigins_) {
            if (display == main) continue;
            const std::optional<DisplayRect> current = readBounds(display);
            if (current && current->width > 0) configuration->setOrigin(display, previous.x, previous.y);
        }
        if (const std::optional<DisplaySize> size = desktopSizeToRestore()) configuration->setDesktopSize(*size);
        configuration->complete();
    }
    previousOrigins_.clear();
    previousSizes_ = {};
    settle();
    const int moved = putWindowsBack();
    keptWindows_.clear();
    if (keeping_.mark) keeping_.mark->clear();
    return moved;
}

// Each window goes back to its frame: exactly, while the display it is put back by stands as it did when the
// windows were taken; mapped into it as it is now when it changed. A display that has gone takes its windows'
// moves with it.
int DesktopTakeover::putWindowsBack() {
    int moved = 0;
    for (const KeptWindows& kept : keptWindows_) {
        const std::optional<DisplayRect> bounds = readBounds(kept.display);
        if (bounds && bounds->width > 0) moved += restorer_->restore(kept.windows, kept.bounds, *bounds);
    }
    return moved;
}

bool DesktopTakeover::reapplyPrimary(std::uint32_t virtualDisplay) {
    std::lock_guard lock(lock_);
    if (!previousMainDisplay_) return false;
    return layOut(virtualDisplay);
}

std::vector<std::uint32_t> DesktopTakeover::mirrorPhysicalDisplays(std::uint32_t virtualDisplay) {
    std::lock_guard lock(lock_);
    const std::vector<DisplayInfo> active = readDisplays();
    const std::vector<DisplayInfo> others = without(active, virtualDisplay);
    if (others.empty()) return {};
    // A mirror after a takeover keeps the takeover's saved state.
    if (!previousMainDisplay_) {
        saveArrangement(active);
        keptWindows_.clear();
        // This process's windows are kept too: the window manager moves them as it moves the others.
        if (keeping_.windowsWhileMirroring)
            for (const DisplayInfo& other : others)
                if (std::vector<WindowSnapshot> found =
                        restorer_->snapshot(other.bounds, WindowRestorer::OwnWindows::taken);
                    !found.empty())
                    keptWindows_.push_back({other.displayID, other.bounds, std::move(found)});
        noteArrangement();
    }
    std::unique_ptr<DisplayConfiguration> configuration = configurator_->begin();
    if (!configuration) return {};
    configuration->setOrigin(virtualDisplay, 0, 0);
    configuration->setMain(virtualDisplay);
    std::vector<std::uint32_t> mirroring;
    for (const DisplayInfo& other : others) {
        configuration->setMirror(other.displayID, virtualDisplay);
        mirroring.push_back(other.displayID);
    }
    if (!configuration->complete()) return {};
    // Displays still mirroring from an earlier mirror stay listed, so stopMirroring ends them too.
    std::vector<std::uint32_t> kept;
    for (std::uint32_t display : mirroringDisplays_)
        if (std::find(mirroring.begin(), mirroring.end(), display) == mirroring.end()) kept.push_back(display);
    mirroringDisplays_ = mirroring;
    mirroringDisplays_.insert(mirroringDisplays_.end(), kept.begin(), kept.end());
    return mirroring;
}

bool DesktopTakeover::stopMirroring() {
    std::lock_guard lock(lock_);
    std::vector<std::uint32_t> taken;
    taken.swap(mirroringDisplays_);
    if (taken.empty()) return false;
    std::unique_ptr<DisplayConfiguration> configuration = configurator_->begin();
    if (!configuration) return false;
    for (std::uint32_t display : taken) configuration->setMirror(display, std::nullopt);
    return configuration->complete();
}

void DesktopTakeover::restoreEverything() {
    stopMirroring();
    restore();
}

bool DesktopTakeover::isArranged() const {
    std::lock_guard lock(lock_);
    return previousMainDisplay_.has_value();
}

} // namespace quillmoor
