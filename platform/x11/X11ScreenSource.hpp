#pragma once

#include "platform/screen/ScreenSource.hpp"

#include <memory>

namespace quillmoor {

class Clock;
class CursorSource;
class DisplayList;
class X11Connection;

/// Streams of one display's rectangle of the root window, read with MIT-SHM at the configured rate (paced
/// by the given clock) and converted to the configured YUV format into a pool of queue-depth frames. DAMAGE
/// tells whether the rectangle changed since the last frame; a tick without a change yields an idle sample
/// and no pixels, as a still screen does on other systems.
class X11ScreenSource final : public ScreenSource {
public:
    X11ScreenSource(std::shared_ptr<X11Connection> connection, std::shared_ptr<DisplayList> displays,
                    std::shared_ptr<CursorSource> cursor, std::shared_ptr<Clock> clock);

    std::unique_ptr<ScreenStream> makeStream(std::uint32_t displayID, const StreamConfiguration& configuration,
                                             StopHandler onStopped) override;

private:
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<CursorSource> cursor_;
    std::shared_ptr<Clock> clock_;
};

} // namespace quillmoor
