#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Date.hpp"
#include "protocol/wire/Json.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// One agent's stored credential. The token itself is never stored: only the SHA-256 of its text.
struct AgentCredential {
    std::string id;
    std::string name;
    Bytes tokenHash;
    Date createdAt;
    std::optional<Date> lastUsed;

    bool operator==(const AgentCredential&) const = default;

    /// "id", "name", "tokenHash" (base64), "createdAt", and "lastUsed" only when present.
    Json toJson() const;
    /// Requires the first four keys; "lastUsed" may be missing or null. Throws `JsonDecodeError`.
    static AgentCredential fromJson(const Json& json);
};

} // namespace quillmoor
