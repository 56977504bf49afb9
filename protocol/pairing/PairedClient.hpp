#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Date.hpp"
#include "protocol/wire/Json.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// One device the host has paired with.
struct PairedClient {
    /// Random identifier (16 bytes when issued).
    Bytes id;
    /// The device's name as it sent it at pairing.
    std::string name;
    /// The secret resume key issued to the device (32 bytes).
    Bytes key;
    Date pairedAt;
    /// The last successful resume.
    std::optional<Date> lastSeen;

    /// Lower-case hex of the first 4 bytes of `id`: how people name the client and how it is revoked.
    std::string shortID() const { return shortID(id); }
    static std::string shortID(ByteView id);
    /// `name` safe to show and log: control characters replaced.
    std::string displayName() const;

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static PairedClient fromJson(const Json& json);

    bool operator==(const PairedClient&) const = default;
};

} // namespace quillmoor
