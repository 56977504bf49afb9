#pragma once

#include "platform/screen/DisplayList.hpp"

#include <memory>
#include <mutex>

namespace quillmoor {

class X11Connection;

/// Displays from RandR: one per output that drives a CRTC. The id is the output's XID (never 0), the bounds
/// its CRTC's rectangle in root coordinates (rotation applied), the mode one point per pixel. The list is
/// cached and read again after RandR reports a change.
class X11DisplayList final : public DisplayList {
public:
    explicit X11DisplayList(std::shared_ptr<X11Connection> connection);
    ~X11DisplayList() override;

    std::vector<DisplayInfo> displays() override;
    std::optional<DisplayRect> bounds(std::uint32_t displayID) override;
    std::optional<std::uint32_t> mainDisplayID() override;
    /// The root window's size.
    std::optional<DisplaySize> desktopSize() override;
    /// Drops the cached layout, for a change this process made and reads back before RandR's event arrives.
    void invalidate();

private:
    struct Snapshot {
        std::vector<DisplayInfo> displays;
        std::uint32_t primary = 0;
        DisplaySize screen;
    };
    Snapshot snapshot();
    Snapshot read();

    std::shared_ptr<X11Connection> connection_;
    std::uint64_t listener_ = 0;
    std::mutex mutex_;
    std::optional<Snapshot> cached_;
    std::uint64_t generation_ = 0;
};

} // namespace quillmoor
