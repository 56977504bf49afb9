// Feeds arbitrary bytes to every decoder of peer input. The first byte picks the decoder; a decoder may throw
// its own error types, but must never crash, hang or read out of bounds.

#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/ClockSync.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/wire/FrameParser.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/ProtocolError.hpp"

#include <cstddef>
#include <cstdint>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: parseFrames(body); break;
    case 1: guarded([&] { (void)ClientHello::decode(body); }); break;
    case 2: guarded([&] { (void)ServerHello::decode(body); }); break;
    case 3: (void)ClockSync::sample(body, 1'000'000); break;
    }
    return 0;
}
