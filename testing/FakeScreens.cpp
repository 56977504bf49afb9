#include "testing/FakeScreens.hpp"

#include "platform/base/PlatformError.hpp"
#include "platform/runtime/Await.hpp"

namespace quillmoor::testing {

void FakeStream::addOutput(Output o, SerialQueue q) {
    output = std::move(o);
    queue = std::move(q);
}

void FakeStream::setGate(Gate g) { gate = std::move(g); }

void FakeStream::startCapture() {
    if (failStart) throw PlatformError("X11", 2, "start refused");
    started = true;
}

void FakeStream::updateConfiguration(const StreamConfiguration& configuration) {
    configurations.push_back(configuration);
}

void FakeStream::stopCapture() {
    *stopped = true;
    throw PlatformError("X11", 3, "stop failed");
}

void FakeStream::emit(const ScreenFrame& frame, StreamOutputType type) {
    runAndWait(*queue, [&] { output(frame, type); });
}

std::unique_ptr<ScreenStream> FakeScreens::makeStream(std::uint32_t,
                                                      const StreamConfiguration& configuration,
                                                      StopHandler onStopped) {
    made = configuration;
    stopHandler = std::move(onStopped);
    auto stream = std::make_unique<FakeStream>();
    stream->failStart = failStart;
    last = stream.get();
    return stream;
}

} // namespace quillmoor::testing
