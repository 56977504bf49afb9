// Feeds arbitrary bytes to every decoder of peer input. The first byte picks the decoder; a decoder may throw
// its own error types, but must never crash, hang or read out of bounds.

#include "protocol/messages/ClientHello.hpp"
#include "protocol/keys/HIDUsage.hpp"
#include "protocol/messages/ClipboardOffer.hpp"
#include "protocol/messages/ClipboardRequest.hpp"
#include "protocol/messages/ClockSync.hpp"
#include "protocol/messages/CursorImageMessage.hpp"
#include "protocol/messages/CursorUpdate.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/messages/InputEvent.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/messages/TerminalExit.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "protocol/messages/TerminalSize.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/wire/FrameParser.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace quillmoor;

void parseFrames(ByteView data) {
    FrameParser parser(64);
    parser.setMaxPayload(16'384);
    // Feed in uneven pieces so that partial headers and payloads are exercised too.
    std::size_t at = 0;
    std::size_t step = 1;
    while (at < data.size()) {
        const std::size_t n = std::min(step, data.size() - at);
        parser.append(data.subspan(at, n));
        at += n;
        step = step * 3 % 17 + 1;
        try {
            while (parser.next()) {
            }
        } catch (const ProtocolError&) {
            return;
        }
    }
}

template <class Decode>
void guarded(Decode decode) {
    try {
        decode();
    } catch (const JsonDecodeError&) {
    } catch (const ProtocolError&) {
    }
}

/// A decoder must either fail or give a value that encodes and decodes back to itself (a value holding a NaN
/// never equals itself and is left out).
template <class T>
void roundTrip(ByteView body) {
    guarded([&] {
        const T value = T::decode(body);
        if (value == value && !(T::decode(value.encoded()) == value)) __builtin_trap();
    });
}

using Target = void (*)(ByteView);

const std::array<Target, 22> targets{
    parseFrames,
    [](ByteView b) { guarded([&] { (void)ClientHello::decode(b); }); },
    [](ByteView b) { guarded([&] { (void)ServerHello::decode(b); }); },
    [](ByteView b) { (void)ClockSync::sample(b, 1'000'000); },
    roundTrip<InputEvent>,
    roundTrip<CursorUpdate>,
    roundTrip<NetworkReport>,
    [](ByteView b) { guarded([&] { (void)VideoFrameHeader::decode(b); }); },
    [](ByteView b) { guarded([&] { (void)CursorImageMessage::decode(b); }); },
    roundTrip<DisplayGeometry>,
    roundTrip<VideoFormat>,
    roundTrip<TerminalOpen>,
    roundTrip<TerminalOpened>,
    roundTrip<TerminalSize>,
    roundTrip<TerminalExit>,
    roundTrip<TransferChunk>,
    roundTrip<TransferControl>,
    roundTrip<ClipboardOffer>,
    roundTrip<ClipboardRequest>,
    roundTrip<FileRequest>,
    roundTrip<FileResponse>,
    [](ByteView b) { (void)HIDUsage::letter(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    targets[data[0] % targets.size()](body);
    return 0;
}
