#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstdint>

namespace quillmoor {

/// The host's answer to `TerminalOpen`: which shell the device got and where the replay that follows starts.
struct TerminalOpened {
    Uuid shellID;
    /// Output offset of the first byte of the terminal data that follows.
    std::uint64_t offset = 0;
    /// The device clears its screen and takes what follows as the shell's output from `offset` on.
    bool restart = false;

    Json toJson() const;
    static TerminalOpened fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static TerminalOpened decode(ByteView payload);

    bool operator==(const TerminalOpened&) const = default;
};

} // namespace quillmoor
