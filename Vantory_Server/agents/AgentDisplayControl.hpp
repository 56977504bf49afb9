#pragma once

#include <functional>
#include <string>

namespace quillmoor {

/// What the agent service needs of the agents' own display.
class AgentDisplayControl {
public:
    virtual ~AgentDisplayControl() = default;

    /// Where the display sends its activity-log sentences; set once, before use.
    virtual void setOnLog(std::function<void(const std::string&)> onLog) = 0;
    /// Readies the display before an agent's screenshot or action; calls `done` once, on any thread.
    virtual void prepare(std::function<void()> done) = 0;
    /// Gives the display back, if one exists, and returns when that is done. `reason` goes into the log line.
    virtual void giveBack(const std::string& reason) = 0;
};

/// Agents working on the main display: nothing to make, nothing to give back.
class MainDisplayForAgents final : public AgentDisplayControl {
public:
    void setOnLog(std::function<void(const std::string&)>) override {}
    void prepare(std::function<void()> done) override { done(); }
    void giveBack(const std::string&) override {}
};

} // namespace quillmoor
