#include "core/display/VirtualDisplay.hpp"

#include "core/display/VirtualDisplayLimits.hpp"
#include "platform/runtime/ClockSleep.hpp"

#include <chrono>

namespace quillmoor {

using namespace std::chrono_literals;

namespace {

constexpr auto settleDelay = 350ms;
constexpr auto mismatchDelay = 500ms;

} // namespace

bool VirtualDisplay::isSupported(VirtualDisplayDriver& driver) { return driver.supported(); }

VirtualDisplaySpec VirtualDisplay::specFor(const DisplayGeometry& geometry, const std::string& name, double density) {
    VirtualDisplaySpec spec;
    spec.name = name;
    spec.pixelWidth = std::uint32_t(geometry.pointWidth * geometry.scale);
    spec.pixelHeight = std::uint32_t(geometry.pointHeight * geometry.scale);
    spec.hiDPI = geometry.scale >= 2;
    spec.widthMillimeters = spec.pixelWidth / density * 25.4;
    spec.heightMillimeters = spec.pixelHeight / density * 25.4;
    spec.modeWidth = spec.hiDPI ? spec.pixelWidth >> 1 : spec.pixelWidth;
    spec.modeHeight = spec.hiDPI ? spec.pixelHeight >> 1 : spec.pixelHeight;
    // The mode always refreshes at 60 Hz; the requested rate plays no part.
    spec.refreshHz = 60;
    return spec;
}

std::int64_t VirtualDisplay::scaleOf(const std::optional<DisplayMode>& mode) {
    if (!mode || mode->pointWidth == 0) return 1;
    const std::int64_t quotient = mode->pixelWidth / mode->pointWidth;
    return quotient < 2 ? 1 : quotient;
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::make(VirtualDisplayDriver& driver, Clock& clock,
                                                     const DisplayGeometry& geometry, const std::string& name) {
    if (!isWithinVirtualDisplayLimits(geometry) || !driver.supported()) return nullptr;
    const bool hiDPI = geometry.scale >= 2;
    // Where no display can have more than one pixel per point, every hiDPI attempt misses and the first display
    // made ends up the answer anyway: keep it at once instead of adding (and removing) another display.
    const bool scaleReachable = !hiDPI || driver.grantsHiDPI();
    const double densities[] = {hiDPI ? 200.0 : 110.0, hiDPI ? 150.0 : 96.0};
    std::unique_ptr<VirtualDisplayHandle> fallback;
    std::int64_t fallbackScale = 1;
    for (const double density : densities) {
        auto display = driver.make(specFor(geometry, name, density));
        if (!display) continue;
        sleepOn(clock, settleDelay);
        const std::int64_t granted = scaleOf(display->mode());
        const auto bounds = display->bounds();
        const bool matches = bounds && std::int64_t(bounds->width) == geometry.pointWidth &&
                             std::int64_t(bounds->height) == geometry.pointHeight && granted >= geometry.scale;
        if (matches || !scaleReachable) {
            if (fallback) fallback->invalidate();
            return std::make_unique<VirtualDisplay>(std::move(display), geometry, granted);
        }
        if (!fallback) {
            fallback = std::move(display);
            fallbackScale = granted;
        } else {
            display->invalidate();
        }
        sleepOn(clock, mismatchDelay);
    }
    if (!fallback) return nullptr;
    return std::make_unique<VirtualDisplay>(std::move(fallback), geometry, fallbackScale);
}

VirtualDisplay::VirtualDisplay(std::unique_ptr<VirtualDisplayHandle> display, DisplayGeometry geometry,
                               std::int64_t grantedScale)
    : display_(std::move(display)), geometry_(geometry), grantedScale_(grantedScale) {}

VirtualDisplay::~VirtualDisplay() { invalidate(); }

std::uint32_t VirtualDisplay::displayID() const { return display_ ? display_->displayID() : 0; }

std::optional<DisplayRect> VirtualDisplay::bounds() const {
    if (!display_ || display_->displayID() == 0) return std::nullopt;
    return display_->bounds();
}

void VirtualDisplay::invalidate() {
    if (display_) display_->invalidate();
}

} // namespace quillmoor
