#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/screen/VirtualDisplayDriver.hpp"
#include "protocol/messages/DisplayGeometry.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

/// A virtual display made for a requested geometry, with the scale the system granted. The display goes away
/// with `invalidate()` or when this object goes.
class VirtualDisplay {
public:
    static constexpr const char* defaultName = "Vantory Display";

    static bool isSupported(VirtualDisplayDriver& driver);

    /// Tries the panel densities for the geometry (200 then 150 pixels per inch when hiDPI, else 110 then 96)
    /// and keeps the first display that came out at the wanted point size and scale; when none did, the first
    /// that was made at all. Waits 0.35 s after each attempt and 0.5 s after a mismatch on `clock`. A hiDPI
    /// geometry on a driver that grants no hiDPI keeps the first display made, with the scale it has. None when
    /// nothing could be made, or when the geometry lies outside the virtual-display limits.
    static std::unique_ptr<VirtualDisplay> make(VirtualDisplayDriver& driver, Clock& clock,
                                                const DisplayGeometry& geometry, const std::string& name);

    /// What one attempt asks of the driver: pixels W×S by H×S, hiDPI for S ≥ 2, the physical size at
    /// `density` pixels per inch, and a mode of the pixel size, halved when hiDPI.
    static VirtualDisplaySpec specFor(const DisplayGeometry& geometry, const std::string& name, double density);
    /// Pixels per point of a mode by whole-number division; 1 without a mode, for a zero point width, or below 2.
    static std::int64_t scaleOf(const std::optional<DisplayMode>& mode);

    VirtualDisplay(std::unique_ptr<VirtualDisplayHandle> display, DisplayGeometry geometry, std::int64_t grantedScale);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// 0 once invalidated.
    std::uint32_t displayID() const;
    /// None once invalidated.
    std::optional<DisplayRect> bounds() const;
    bool isHiDPI() const { return grantedScale_ > 1; }
    const DisplayGeometry& geometry() const { return geometry_; }
    std::int64_t grantedScale() const { return grantedScale_; }
    void invalidate();

private:
    std::unique_ptr<VirtualDisplayHandle> display_;
    DisplayGeometry geometry_;
    std::int64_t grantedScale_;
};

} // namespace quillmoor
