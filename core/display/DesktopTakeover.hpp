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

class Clock;
class DisplayConfigurator;
class WindowRestorer;

/// Arranges the physical displays around a virtual display and puts them back: takeover makes the virtual
/// display the main one at the origin with the physical ones in a row to its right and moves the other
/// applications' windows onto it; mirror makes every physical display show the virtual one. Each arrangement
/// is one configuration transaction. No operation throws: failures show as 0, false or an empty list.
///
/// One lock serialises every operation from start to end, transactions and the settle waits included: a
/// transaction reads the layout it changes, so two of them interleaving would lay out from a stale picture.
/// Takeover and restore block for the settle and the window moves, so callers run them off the main thread.
class DesktopTakeover {
public:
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

    std::vector<DisplayInfo> readDisplays() const;
    std::optional<DisplayRect> readBounds(std::uint32_t display) const;
    bool layOut(std::uint32_t virtualDisplay);
    void saveArrangement(const std::vector<DisplayInfo>& active);
    void settle();

    std::shared_ptr<WindowRestorer> restorer_;
    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<DisplayConfigurator> configurator_;
    std::shared_ptr<Clock> clock_;

    mutable std::mutex lock_;
    std::optional<std::uint32_t> previousMainDisplay_;
    std::map<std::uint32_t, Origin> previousOrigins_;
    std::vector<WindowSnapshot> snapshots_;
    std::optional<DisplayRect> sourceBounds_;
    std::vector<std::uint32_t> mirroringDisplays_;
};

} // namespace quillmoor
