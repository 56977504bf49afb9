#pragma once

#include "protocol/wire/Date.hpp"
#include "protocol/wire/Uuid.hpp"

#include <string>

namespace quillmoor {

/// One connected agent as the user interface shows it.
struct AgentSessionSnapshot {
    /// The session's own id.
    Uuid id;
    /// The credential's id and name.
    std::string agentID;
    std::string name;
    /// When its hello was accepted.
    Date connectedAt;

    bool operator==(const AgentSessionSnapshot&) const = default;
};

} // namespace quillmoor
