// Feeds arbitrary text to the parsers of lines other programs write to the server: the JSON line of the display
// helper, an agent's key combos ("cmd+shift+4") and the hello line an agent opens with. The first byte picks
// the parser; each may refuse with its own error, but must never crash or hang.

#include "core/agents/AgentHello.hpp"
#include "core/agents/KeyCombo.hpp"
#include "core/display/DisplayHelperHandshake.hpp"
#include "protocol/wire/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quillmoor;

void helperLine(std::string_view line) {
    try {
        const auto handshake = DisplayHelperHandshake::decode(line);
        // What the helper could print is read back as the same handshake.
        if (!(DisplayHelperHandshake::decode(handshake.encoded()) == handshake)) std::abort();
    } catch (const JsonDecodeError&) {
    }
}

void keyCombo(std::string_view text) {
    try {
        (void)KeyCombo::parse(text);
    } catch (const KeyCombo::ParseError&) {
    }
}

void agentHello(ByteView line) {
    const AgentHello hello = AgentHello::parse(line);
    if (hello.verdict != AgentHello::Verdict::hello && !hello.token.empty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    switch (data[0] % 3) {
    case 0: helperLine(text); break;
    case 1: keyCombo(text); break;
    case 2: agentHello(body); break;
    }
    return 0;
}
