#pragma once

#include "platform/screen/CursorSource.hpp"

#include <atomic>
#include <memory>

namespace quillmoor {

class X11Connection;

/// The pointer from query_pointer on the root window, the cursor from XFIXES: its serial (followed through
/// cursor-notify events, so an unchanged cursor costs no round trip) and its premultiplied ARGB image.
class X11CursorSource final : public CursorSource {
public:
    explicit X11CursorSource(std::shared_ptr<X11Connection> connection);
    ~X11CursorSource() override;

    std::optional<PointerLocation> pointerLocation() override;
    std::optional<std::uint32_t> cursorSeed() override;
    std::optional<CursorImage> currentCursorImage() override;

private:
    std::shared_ptr<X11Connection> connection_;
    std::uint64_t listener_ = 0;
    std::atomic<std::uint32_t> serial_{0};
};

} // namespace quillmoor
