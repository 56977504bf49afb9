#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

/// What is asked of the window system for one virtual display. The mode is the size the display shows; the
/// pixel limits and physical size describe the panel it pretends to be.
struct VirtualDisplaySpec {
    std::string name;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    bool hiDPI = false;
    double widthMillimeters = 0;
    double heightMillimeters = 0;
    std::uint32_t modeWidth = 0;
    std::uint32_t modeHeight = 0;
    double refreshHz = 60;
};

/// One virtual display the window system made. It stays connected until `invalidate` or destruction.
class VirtualDisplayHandle {
public:
    virtual ~VirtualDisplayHandle() = default;
    /// 0 once invalidated.
    virtual std::uint32_t displayID() const = 0;
    /// Global display coordinates; none once invalidated or when the system cannot say.
    virtual std::optional<DisplayRect> bounds() const = 0;
    /// The display's current mode; none when it cannot be read.
    virtual std::optional<DisplayMode> mode() const = 0;
    /// Removes the display; later calls do nothing.
    virtual void invalidate() = 0;
};

/// The window system's maker of virtual displays. Core code decides sizes and retries; this only makes one.
class VirtualDisplayDriver {
public:
    virtual ~VirtualDisplayDriver() = default;
    virtual bool supported() = 0;
    /// A mark of the window system's outputs as they stand: it changes whenever an output comes, goes or is
    /// configured anew, so that a refusal can be told once per state of the outputs. A system that cannot say
    /// keeps one mark.
    virtual std::uint64_t outputsMark() { return 0; }
    /// Whether a display can come out with more than one pixel per point. When it cannot, no attempt at a
    /// hiDPI display can ever match its request.
    virtual bool grantsHiDPI() = 0;
    /// Null when no display could be made.
    virtual std::unique_ptr<VirtualDisplayHandle> make(const VirtualDisplaySpec& spec) = 0;
};

} // namespace quillmoor
