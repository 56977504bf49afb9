#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// How a shell ended: its exit status when it exited, the signal when one killed it. Status 127 with no
/// signal also means the shell could not be started.
struct TerminalExit {
    std::optional<std::int32_t> status;
    std::optional<std::int32_t> signal;

    Json toJson() const;
    static TerminalExit fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static TerminalExit decode(ByteView payload);

    bool operator==(const TerminalExit&) const = default;
};

} // namespace quillmoor
