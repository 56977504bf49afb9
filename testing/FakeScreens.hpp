#pragma once

// A screen source whose streams deliver only what the test emits, and remember how they were configured,
// started and stopped. Starting can be made to fail; stopping always reports a failure after stopping, so the
// caller's handling of it shows.

#include "platform/runtime/SerialQueue.hpp"
#include "platform/screen/ScreenSource.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quillmoor::testing {

class FakeStream final : public ScreenStream {
public:
    void addOutput(Output output, SerialQueue queue) override;
    void setGate(Gate gate) override;
    void startCapture() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;
    void stopCapture() override;

    /// Hands `frame` to the output on its queue and returns once it was handled.
    void emit(const ScreenFrame& frame, StreamOutputType type);

    Output output;
    Gate gate;
    std::optional<SerialQueue> queue;
    std::vector<StreamConfiguration> configurations;
    bool started = false, failStart = false;
    /// Outlives the stream, so a test sees that it was stopped before it was dropped.
    std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
};

class FakeScreens final : public ScreenSource {
public:
    std::unique_ptr<ScreenStream> makeStream(std::uint32_t displayID, const StreamConfiguration& configuration,
                                             StopHandler onStopped) override;

    /// The stream made last; owned by whoever asked for it.
    FakeStream* last = nullptr;
    std::optional<StreamConfiguration> made;
    StopHandler stopHandler;
    /// Whether the streams made from now on refuse to start.
    bool failStart = false;
};

} // namespace quillmoor::testing
