#pragma once

#include "core/display/WindowSnapshot.hpp"
#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor {

class ArrangementMark;
class Clock;
class DisplayConfigurator;
class WindowRestorer;

/// Arranges the physical displays around a virtual display and puts them back: takeover makes the virtual
/// display the main one at the origin with the physical ones in a row to its right and moves the other
/// applications' windows onto it; mirror makes every physical display show the virtual one, and may keep the
/// windows' frames to put them back afterwards. Each arrangement is one configuration transaction. No
/// operation throws: failures show as 0, false or an empty list.
///
/// The desktop as an arrangement found it is also noted where it outlives this process (an `ArrangementMark`),
/// from just before the first change until restore has put it back, so that a process killed in between does
/// not leave the desktop arranged for good.
///
/// One lock serialises every operation from start to end, transactions and the settle waits included: a
/// transaction reads the layout it changes, so two of them interleaving would lay out from a stale picture.
/// Takeover and restore block for the settle and the window moves, so callers run them off the main thread.
class DesktopTakeover {
public:
    /// What an arrangement keeps besides the displays' origins and the main display.
    struct Keeping {
        /// Where the desktop as it was is noted so that it outlives this process; none notes nothing.
        std::shared_ptr<ArrangementMark> mark;
        /// Whether a mirror keeps the windows' frames too (this process's among them), and restore puts each
        /// window back on its display.
        bool windowsWhileMirroring = false;
    };

    DesktopTakeover(std::shared_ptr<WindowRestorer> restorer, std::shared_ptr<DisplayList> displays,
                    std::shared_ptr<DisplayConfigurator> configurator, std::shared_ptr<Clock> clock,
                    Keeping keeping);
    /// Keeps nothing more.
    DesktopTakeover(std::shared_ptr<WindowRestorer> restorer, std::shared_ptr<DisplayList> displays,
                    std::shared_ptr<DisplayConfigurator> configurator, std::shared_ptr<Clock> clock);
    DesktopTakeover(const DesktopTakeover&) = delete;
    DesktopTakeover& operator=(const DesktopTakeover&) = delete;

    /// The active displays in the system's order; empty when they cannot be read.
    static std::vector<std::uint32_t> activeDisplays(DisplayList& displays);
    /// Among the active displays other than `excluding`: the main display when it is one of them, else the
    /// first of them, else none.
    static std::optional<std::uint32_t> primaryPhysicalDisplay(DisplayList& displays, std::uint32_t excluding);

    /// Makes `virtualDisplay` the main display with the others to its right and moves the windows onto it;
    /// returns how many windows moved (0 when it did nothing, failed, or moved none).
    int takeOver(std::uint32_t virtualDisplay);
    /// Undoes a takeover or mirror arrangement (origins, main display, windows); returns how many windows
    /// moved back, 0 when no arrangement was in force.
    int restore();
    /// While an arrangement is in force, lays the displays out again as a takeover does, without moving windows
    /// or touching the saved state; returns whether the configuration was applied.
    bool reapplyPrimary(std::uint32_t virtualDisplay);
    /// Makes every other active display mirror `virtualDisplay`; returns the displays now mirroring, empty when
    /// there is none or the configuration failed.
    std::vector<std::uint32_t> mirrorPhysicalDisplays(std::uint32_t virtualDisplay);
    /// Ends the mirroring set up by the mirrors so far; returns whether a configuration was applied.
    bool stopMirroring();
    /// `stopMirroring()`, then `restore()`.
    void restoreEverything();

    /// Whether a takeover or mirror arrangement is in force.
    bool isArranged() const;

private:
    struct Origin {
        std::int32_t x = 0, y = 0;
    };
    /// The size of the area the displays lay in, and of each display, before the arrangement.
    struct SavedSizes {
        std::optional<DisplaySize> desktop;
        std::map<std::uint32_t, DisplaySize> displays;
    };
    /// Windows to put back by one display, where restore finds that display then.
    struct KeptWindows {
        std::uint32_t display = 0;
        /// The area the windows were taken from, as it was then: the display's bounds.
        DisplayRect bounds;
        std::vector<WindowSnapshot> windows;
    };

    std::vector<DisplayInfo> readDisplays() const;
    std::optional<DisplayRect> readBounds(std::uint32_t display) const;
    bool layOut(std::uint32_t virtualDisplay);
    void saveArrangement(const std::vector<DisplayInfo>& active);
    /// The desktop's size as the arrangement found it, when every display is back at the size it had then.
    std::optional<DisplaySize> desktopSizeToRestore() const;
    /// Notes the desktop as it is now, and the kept windows, where it outlives this process.
    void noteArrangement();
    int putWindowsBack();
    void settle();

    std::shared_ptr<WindowRestorer> restorer_;
    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<DisplayConfigurator> configurator_;
    std::shared_ptr<Clock> clock_;
    const Keeping keeping_;

    mutable std::mutex lock_;
    std::optional<std::uint32_t> previousMainDisplay_;
    std::map<std::uint32_t, Origin> previousOrigins_;
    SavedSizes previousSizes_;
    /// A takeover's windows all go back by the previous main display; a mirror's each by its own.
    std::vector<KeptWindows> keptWindows_;
    std::vector<std::uint32_t> mirroringDisplays_;
};

} // namespace quillmoor
