#pragma once

#include "core/agents/AgentAction.hpp"
#include "core/agents/JSONValue.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

/// The fixed set of MCP tools offered to agents: their names, the definitions listed to agents, and the
/// parser that turns a tool call into an action. Holds no state.
struct AgentTools {
    AgentTools() = delete;

    /// A tool call whose name or arguments are not acceptable; the description says what is wrong.
    class ArgumentError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Call {
        AgentAction action;
        /// The agent asked for a screenshot once the action is done.
        bool screenshotAfter = false;
    };

    /// The sixteen tool names, in the order they are listed.
    static const std::vector<std::string>& names();
    /// One definition object (name, description, input schema) per tool, in the same order.
    static const std::vector<JSONValue>& definitions();

    /// Checks the arguments of a call of the tool `name` and builds its action. Absent arguments count as an
    /// empty object. Throws `ArgumentError` with the first failure met.
    static Call action(std::string_view name, const std::optional<JSONValue>& arguments);
};

} // namespace quillmoor
