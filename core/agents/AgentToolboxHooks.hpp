#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

/// What the agent service gives the toolbox it runs the agents' tools with: both hooks are set once, before
/// the toolbox is used, and hold the service without keeping it alive.
struct AgentToolboxHooks {
    /// Awaited before every screenshot and action: readies the display the agents work on, then calls `done`
    /// exactly once, on any thread.
    std::function<void(std::function<void()> done)> prepare;
    /// The refusal text while a person is using the computer from a device; nothing otherwise. While it is
    /// set, actions that change things are refused and the looking tools still run.
    std::function<std::optional<std::string>()> pausedReason;
};

} // namespace quillmoor
