#pragma once

#include "platform/screen/ScreenSource.hpp"

#include <memory>

namespace quillmoor {

class Clock;
class CursorSource;
class DisplayList;
class X11Connection;

/// One running capture (see X11ScreenSource). The screen is read on the stream's own queue, then converted
/// and delivered on the output's queue, so reading the next frame overlaps converting this one. The clock
/// only posts ticks to the read queue, and a tick that finds the previous one still queued is skipped; so is
/// a tick that finds both images still being converted.
class X11ScreenStream final : public ScreenStream {
public:
    struct Context {
        std::shared_ptr<X11Connection> connection;
        std::shared_ptr<DisplayList> displays;
        std::shared_ptr<CursorSource> cursor;
        std::shared_ptr<Clock> clock;
    };

    X11ScreenStream(Context context, std::uint32_t displayID, const StreamConfiguration& configuration,
                    ScreenSource::StopHandler onStopped);
    ~X11ScreenStream() override;

    void addOutput(Output output, SerialQueue queue) override;
    void setGate(Gate gate) override;
    void startCapture() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;
    void stopCapture() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace quillmoor
