#pragma once

#include "Vantory_Server/agents/AgentSessionSnapshot.hpp"

#include <string>
#include <variant>
#include <vector>

namespace quillmoor {

/// What the agent service reports to its owner.
struct AgentEvent {
    /// One activity-log sentence.
    struct Log {
        std::string text;
        bool operator==(const Log&) const = default;
    };
    /// The connected agents, oldest hello first.
    struct SessionsChanged {
        std::vector<AgentSessionSnapshot> sessions;
        bool operator==(const SessionsChanged&) const = default;
    };
    /// A stored credential changed (its last use).
    struct CredentialsChanged {
        bool operator==(const CredentialsChanged&) const = default;
    };

    std::variant<Log, SessionsChanged, CredentialsChanged> value;

    static AgentEvent log(std::string text) { return {Log{std::move(text)}}; }
    static AgentEvent sessionsChanged(std::vector<AgentSessionSnapshot> sessions) {
        return {SessionsChanged{std::move(sessions)}};
    }
    static AgentEvent credentialsChanged() { return {CredentialsChanged{}}; }

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const AgentEvent&) const = default;
};

} // namespace quillmoor
