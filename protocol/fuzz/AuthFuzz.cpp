// Feeds arbitrary bytes to the decoders of the authentication exchange and to the text helpers that see
// what a device typed or chose. The first byte picks the target; nothing may crash, hang or read out of bounds.

#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/AuthResponse.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/PrintableText.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace quillmoor;

template <class Decode>
void guarded(Decode decode) {
    try {
        decode();
    } catch (const JsonDecodeError&) {
    }
}

void texts(std::string_view text) {
    const std::string code = PairingCode::normalise(text);
    if (code.find_first_not_of(PairingCode::alphabet) != std::string::npos) __builtin_trap();
    (void)PairingCode::formatted(text);
    const std::string shown = printableText(text);
    for (char c : shown)
        if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: guarded([&] { (void)AuthChallenge::decode(body); }); break;
    case 1: guarded([&] { (void)AuthResponse::decode(body).purpose(); }); break;
    case 2: guarded([&] { (void)AuthResult::decode(body); }); break;
    case 3: texts(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())); break;
    }
    return 0;
}
