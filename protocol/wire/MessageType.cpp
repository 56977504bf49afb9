#include "protocol/wire/MessageType.hpp"

#include <array>

namespace quillmoor {
namespace {

constexpr std::array<std::uint8_t, messageTypeCount> codes{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 13, 14, 15, 16,
                                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

constexpr std::array<std::string_view, messageTypeCount> names{
    "hello",          "displayGeometry", "videoFormat",    "videoFrame",     "input",           "ping",
    "pong",           "keyframeRequest", "cursor",         "cursorImage",    "networkReport",   "serverHello",
    "authChallenge",  "authResponse",    "authResult",     "clipboardOffer", "clipboardRequest", "fileRequest",
    "fileResponse",   "transferChunk",   "transferControl", "terminalOpen",  "terminalOpened",  "terminalData",
    "terminalResize", "terminalClose",   "terminalExit"};

// Code minus one to kind; the places of 11 and 12 hold no kind.
constexpr std::size_t highestCode = 29;
constexpr auto kindsByCode = [] {
    std::array<std::optional<MessageType>, highestCode> table{};
    for (std::size_t i = 0; i < messageTypeCount; ++i) table[codes[i] - 1] = static_cast<MessageType>(i);
    return table;
}();

} // namespace

std::uint8_t rawValue(MessageType type) { return codes[static_cast<std::size_t>(type)]; }

std::optional<MessageType> messageTypeFromRaw(std::uint8_t code) {
    if (code == 0 || code > highestCode) return std::nullopt;
    return kindsByCode[code - 1];
}

std::string_view name(MessageType type) { return names[static_cast<std::size_t>(type)]; }

} // namespace quillmoor
