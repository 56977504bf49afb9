#pragma once

#include "platform/screen/DisplaySnapshotter.hpp"

#include <memory>
#include <mutex>

namespace quillmoor {

class CursorSource;
class DisplayList;
class ShmImage;
class X11Connection;

/// Still images of one display's rectangle of the root window, read with MIT-SHM; the cursor, which the
/// server keeps out of the framebuffer, is drawn in from XFIXES. The shared segment is kept for the next
/// image of the same size.
class X11DisplaySnapshotter final : public DisplaySnapshotter {
public:
    X11DisplaySnapshotter(std::shared_ptr<X11Connection> connection, std::shared_ptr<DisplayList> displays,
                          std::shared_ptr<CursorSource> cursor);
    ~X11DisplaySnapshotter() override;

    DisplayImage capture(std::uint32_t displayID, bool showsCursor) override;
    bool isPermitted() override;

private:
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<CursorSource> cursor_;
    std::mutex mutex_;
    std::unique_ptr<ShmImage> image_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
};

} // namespace quillmoor
