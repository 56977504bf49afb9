#pragma once

#include "core/agents/AgentAction.hpp"
#include "core/agents/ScreenSpace.hpp"
#include "platform/base/Bytes.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace quillmoor {

/// One screenshot as PNG bytes with the grid it was taken in.
struct AgentScreenshot {
    Bytes png;
    ScreenSpace space;
};

/// What the MCP server drives: the computer the agents control. Work is asynchronous: each call returns at
/// once, never throws, and calls its `done` exactly once, on any thread (the calling one included), with
/// either a result or an error. An error's description (`what()`) is what the agent is told;
/// `AgentToolError` carries the usual ones.
class AgentToolbox {
public:
    /// The text to show the agent, or none (the agent is then told "done"); or the error.
    using PerformDone = std::function<void(std::optional<std::string> text, std::exception_ptr error)>;
    /// The screenshot, or the error.
    using ScreenshotDone = std::function<void(std::optional<AgentScreenshot> screenshot, std::exception_ptr error)>;

    virtual ~AgentToolbox() = default;

    /// The screenshot grid of the display the agents work on, right now.
    virtual ScreenSpace screenSpace() = 0;
    /// Once `stop` is requested (the agent cancelled the call, or went) the action stops at its next step, with
    /// nothing left held down, and fails with `AgentToolError::stopped` (or `typingStopped`) unless it ended first.
    virtual void perform(const AgentAction& action, std::stop_token stop, PerformDone done) = 0;
    virtual void screenshot(ScreenshotDone done) = 0;
};

} // namespace quillmoor
