#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// A device opens a new shell, or reattaches to the one it had.
struct TerminalOpen {
    /// Absent for a new shell.
    std::optional<Uuid> shellID;
    /// Output bytes of that shell the device already has (0 for a new shell).
    std::uint64_t received = 0;
    /// Values from the device: the terminal service checks their range.
    std::int64_t columns = 0;
    std::int64_t rows = 0;

    Json toJson() const;
    static TerminalOpen fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static TerminalOpen decode(ByteView payload);

    bool operator==(const TerminalOpen&) const = default;
};

} // namespace quillmoor
