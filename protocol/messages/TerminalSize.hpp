#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>

namespace quillmoor {

/// The device's terminal window in character cells. Values from the device: the terminal service checks them.
struct TerminalSize {
    std::int64_t columns = 0;
    std::int64_t rows = 0;

    Json toJson() const;
    static TerminalSize fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static TerminalSize decode(ByteView payload);

    bool operator==(const TerminalSize&) const = default;
};

} // namespace quillmoor
