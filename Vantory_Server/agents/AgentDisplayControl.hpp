#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

/// What the agent service and its owners need of the agents' own display.
class AgentDisplayControl {
public:
    virtual ~AgentDisplayControl() = default;

    /// Where the display sends its activity-log sentences; set once, before use.
    virtual void setOnLog(std::function<void(const std::string&)> onLog) = 0;
    /// Readies the display before an agent's screenshot or action; calls `done` once, on any thread.
    virtual void prepare(std::function<void()> done) = 0;
    /// Gives the display back, if one exists, and returns when that is done. `reason` goes into the log line.
    virtual void giveBack(const std::string& reason) = 0;

    /// The display the agents' tools act on: the agents' own while it exists, none for the main display.
    virtual std::optional<std::uint32_t> workingDisplay() { return std::nullopt; }
    /// The size in points of the agents' own display when the tools act on one: the one that exists, or the
    /// one the next preparation will make. None when they work on the main display.
    virtual std::optional<DisplaySize> workingDisplaySize() { return std::nullopt; }
    /// The owner's setting that lets agents work on a display of their own.
    virtual void setWantsOwnDisplay(bool) {}
    /// A device viewer is about to start: `answer` gets the display it should watch instead of its own, if any.
    /// It may be called at once or later, on any thread, so that the asker never waits for a display being made.
    virtual void viewerWillWatch(std::function<void(std::optional<std::uint32_t>)> answer) { answer(std::nullopt); }
    /// The device viewer has gone.
    virtual void viewerLeft() {}
    /// Called just before a display a device watches goes away; it may block a while. Set again for each new
    /// engine, so it may change while the display is in use.
    virtual void setWatchedDisplayEnding(std::function<void()>) {}
    /// Called after that display went away.
    virtual void setWatchedDisplayEnded(std::function<void()>) {}
};

/// Agents working on the main display: nothing to make, nothing to give back.
class MainDisplayForAgents final : public AgentDisplayControl {
public:
    void setOnLog(std::function<void(const std::string&)>) override {}
    void prepare(std::function<void()> done) override { done(); }
    void giveBack(const std::string&) override {}
};

} // namespace quillmoor
