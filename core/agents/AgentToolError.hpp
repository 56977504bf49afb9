#pragma once

#include "core/agents/ScreenSpace.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor {

/// A tool that failed on this computer; the description is the text the agent receives.
class AgentToolError : public std::runtime_error {
public:
    enum class Kind {
        offScreen,
        captureFailed,
        noSuchApp,
        appLaunchFailed,
        elementFailed,
        paused,
        locked,
        noScreenRecording,
        noAccessibility,
        typingFailed,
        noDisplay,
        keyFailed,
        clickFailed,
        stopped,
    };

    static AgentToolError offScreen(double x, double y, ScreenSpace space);
    static AgentToolError captureFailed(const std::string& text);
    static AgentToolError noSuchApp(const std::string& name, const std::vector<std::string>& running);
    static AgentToolError appLaunchFailed(const std::string& text);
    static AgentToolError elementFailed(const std::string& text);
    static AgentToolError paused(const std::string& text);
    static AgentToolError locked();
    static AgentToolError noScreenRecording();
    static AgentToolError noAccessibility();
    /// No screen shows anything (every output is switched off): a point has nothing to land on.
    static AgentToolError noDisplay();
    /// The character at `index` (counted from 0) of a text of `count` characters could not be typed; typing
    /// stopped there.
    static AgentToolError typingFailed(const std::string& character, std::size_t index, std::size_t count);
    /// The key combination (as written back) could not be pressed, for `reason`; nothing of it stays down.
    static AgentToolError keyFailed(const std::string& combination, const std::string& reason);
    /// A click could not have the modifiers it asked for, for `reason`; nothing of it was posted.
    static AgentToolError clickFailed(const std::string& reason);
    /// The call was stopped (its agent cancelled it or went) before it began, or part-way.
    static AgentToolError stopped(bool begun);
    /// Typing was stopped at the character at `index` (counted from 0) of a text of `count` characters.
    static AgentToolError typingStopped(std::size_t index, std::size_t count);

    Kind kind() const { return kind_; }

private:
    AgentToolError(Kind kind, const std::string& description);
    Kind kind_;
};

} // namespace quillmoor
