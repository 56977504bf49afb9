#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quillmoor {

/// The kinds of message, in declaration order; each has a one-byte wire code (see `rawValue`).
enum class MessageType : std::uint8_t {
    hello,
    displayGeometry,
    videoFormat,
    videoFrame,
    input,
    ping,
    pong,
    keyframeRequest,
    cursor,
    cursorImage,
    networkReport,
    serverHello,
    authChallenge,
    authResponse,
    authResult,
    clipboardOffer,
    clipboardRequest,
    fileRequest,
    fileResponse,
    transferChunk,
    transferControl,
    terminalOpen,
    terminalOpened,
    terminalData,
    terminalResize,
    terminalClose,
    terminalExit,
};

inline constexpr std::size_t messageTypeCount = 27;

/// The wire code of a kind: 1 to 10, then 13 to 29.
std::uint8_t rawValue(MessageType type);

/// The kind of a wire code; nothing for 0, 11, 12 and 30 to 255.
std::optional<MessageType> messageTypeFromRaw(std::uint8_t code);

/// The kind's name as written in code, for logs.
std::string_view name(MessageType type);

} // namespace quillmoor
