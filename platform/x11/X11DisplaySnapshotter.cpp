#include "platform/x11/X11DisplaySnapshotter.hpp"

#include "platform/screen/CursorSource.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/CursorBlend.hpp"
#include "platform/x11/ShmImage.hpp"
#include "platform/x11/X11Connection.hpp"

namespace quillmoor {

X11DisplaySnapshotter::X11DisplaySnapshotter(std::shared_ptr<X11Connection> connection,
                                             std::shared_ptr<DisplayList> displays, std::shared_ptr<CursorSource> cursor)
    : connection_(std::move(connection)), displays_(std::move(displays)), cursor_(std::move(cursor)) {}

X11DisplaySnapshotter::~X11DisplaySnapshotter() = default;

bool X11DisplaySnapshotter::isPermitted() { return !connection_->isBroken(); }

DisplayImage X11DisplaySnapshotter::capture(std::uint32_t displayID, bool showsCursor) {
    const auto bounds = displays_->bounds(displayID);
    if (!bounds) throw PlatformError("X11", 0, "the display is gone");
    const int x = int(bounds->x), y = int(bounds->y), width = int(bounds->width), height = int(bounds->height);
    if (width < 1 || height < 1) throw PlatformError("X11", 0, "the display has no area");

    std::lock_guard guard(mutex_);
    if (!image_ || imageWidth_ != width || imageHeight_ != height) {
        image_.reset();
        image_ = std::make_unique<ShmImage>(connection_, width, height);
        imageWidth_ = width;
        imageHeight_ = height;
    }
    if (!image_->read(x, y)) throw connection_->requestError("reading the screen failed", nullptr);

    DisplayImage out;
    out.width = width;
    out.height = height;
    const std::uint8_t* pixels = image_->data();
    out.bgrx.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    if (showsCursor) {
        const auto pointer = cursor_->pointerLocation();
        const auto cursor = pointer ? cursor_->currentCursorImage() : std::nullopt;
        if (cursor) {
            blendCursor(out.bgrx.data(), width * 4, width, height, *cursor, int(pointer->x) - cursor->hotX - x,
                        int(pointer->y) - cursor->hotY - y);
        }
    }
    return out;
}

} // namespace quillmoor
