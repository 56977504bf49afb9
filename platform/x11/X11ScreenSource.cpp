#include "platform/x11/X11ScreenSource.hpp"

#include "platform/x11/X11ScreenStream.hpp"

namespace quillmoor {

X11ScreenSource::X11ScreenSource(std::shared_ptr<X11Connection> connection, std::shared_ptr<DisplayList> displays,
                                 std::shared_ptr<CursorSource> cursor, std::shared_ptr<Clock> clock)
    : connection_(std::move(connection)), displays_(std::move(displays)), cursor_(std::move(cursor)),
      clock_(std::move(clock)) {}

std::unique_ptr<ScreenStream> X11ScreenSource::makeStream(std::uint32_t displayID,
                                                          const StreamConfiguration& configuration,
                                                          StopHandler onStopped) {
    return std::make_unique<X11ScreenStream>(
        X11ScreenStream::Context{connection_, displays_, cursor_, clock_}, displayID, configuration,
        std::move(onStopped));
}

} // namespace quillmoor
