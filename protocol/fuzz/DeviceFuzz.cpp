// Plays arbitrary bytes, cut into frames as they arrive from a host, to a device's files and terminal clients
// and its stream layer, with requests of every kind waiting for their answers: a list, a stat, the places, a
// folder walk and a download. Nothing the host sends may crash, hang or write outside the download's sink.

#include "platform/runtime/ManualClock.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/device/RemoteTerminal.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/TransferSession.hpp"
#include "protocol/wire/FrameParser.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>

namespace {

using namespace quillmoor;

constexpr std::int64_t authenticatedPayload = 67'108'864;
constexpr std::int64_t downloadLimit = 1 << 20;

class FuzzedDevice {
public:
    FuzzedDevice() {
        terminal_.setOnOutput([](ByteView) {});
        terminal_.setOnRestart([] {});
        terminal_.setOnExit([](const TerminalExit&) {});
        terminal_.attach([](Message) {});
        // The request ids 1 to 5, in this order, as the seeds answer them.
        (void)files_->list("/home");
        (void)files_->stat("/home/notes.txt");
        (void)files_->locations();
        (void)files_->enumerate("/home");
        (void)files_->download("/home/notes.txt", sink_, 0, [](std::uint64_t) {});
    }
    ~FuzzedDevice() {
        files_->close();
        streams_->close();
        terminal_.close();
    }

    void handle(const Message& message) {
        if (streams_->handle(message)) return;
        if (files_->handle(message)) return;
        terminal_.handle(message);
    }

private:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<TransferSession> streams_ = std::make_shared<TransferSession>(
        StreamIDs::Side::client, [](Message) {}, [] { return std::int64_t{0}; }, clock_);
    std::shared_ptr<RemoteFiles> files_ = RemoteFiles::make(streams_, [](Message) {});
    std::shared_ptr<DataSink> sink_ = std::make_shared<DataSink>(downloadLimit);
    RemoteTerminal terminal_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDevice device;
    FrameParser parser(64);
    parser.setMaxPayload(authenticatedPayload);
    parser.append(ByteView(data, size));
    try {
        while (auto message = parser.next())
            device.handle(*message);
    } catch (const ProtocolError&) {
    }
    return 0;
}
