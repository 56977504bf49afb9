#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

/// What the agent service gives the toolbox it runs the agents' tools with: the hooks are set once, before
/// the toolbox is used, and hold the service without keeping it alive.
struct AgentToolboxHooks {
    /// Awaited before every screenshot and action: readies the display the agents work on, then calls `done`
    /// exactly once, on any thread.
    std::function<void(std::function<void()> done)> prepare;
    /// The refusal text while a person is using the computer from a device; nothing otherwise. While it is
    /// set, actions that change things are refused and the looking tools still run.
    std::function<std::optional<std::string>()> pausedReason;
    /// The display the tools act on: the agents' own while it exists, none for the main display. Asked after
    /// `prepare` has finished.
    std::function<std::optional<std::uint32_t>()> workingDisplay;
    /// The size of the agents' own display while the tools act on one or will from the next preparation, so
    /// that an agent is told the grid it will work in before its first action; none for the main display.
    std::function<std::optional<DisplaySize>()> workingDisplaySize;
};

} // namespace quillmoor
