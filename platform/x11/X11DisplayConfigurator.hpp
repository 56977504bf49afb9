#pragma once

#include "platform/screen/DisplayConfigurator.hpp"

#include <xcb/randr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class X11Connection;
class X11DisplayList;

/// Display configuration on RandR. A transaction grabs the server while it reads the layout and applies the
/// CRTC changes, so no other client sees or makes a half-done layout; the screen grows before and shrinks after
/// to the new bounding box, or to the desktop size asked for where that is larger. Mirroring puts a display's
/// CRTC at the source's origin in a mode of the source's size (one of its own, else the source's mode added to
/// it); RandR has no "mirror of no display", so the configurator remembers each mirroring display's previous
/// mode, rotation, transform and position and puts them back when the mirroring ends.
class X11DisplayConfigurator final : public DisplayConfigurator,
                                     public std::enable_shared_from_this<X11DisplayConfigurator> {
public:
    X11DisplayConfigurator(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11DisplayList> displays);

    std::unique_ptr<DisplayConfiguration> begin() override;

    /// How a display looked before it began mirroring.
    struct Previous {
        xcb_randr_mode_t mode = 0;
        std::int16_t x = 0, y = 0;
        std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
        /// The source's mode when it was added to the display's own list for the mirror, else 0.
        xcb_randr_mode_t addedMode = 0;
        /// The transform the display had, when it was not the identity (then set to the identity meanwhile).
        std::optional<xcb_render_transform_t> transform;
        std::string filter;
        std::vector<xcb_render_fixed_t> filterParameters;
    };

private:
    friend class X11DisplayTransaction;

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11DisplayList> displays_;
    std::mutex mutex_;
    std::map<std::uint32_t, Previous> beforeMirroring_;
};

} // namespace quillmoor
