#include "core/agents/AgentHello.hpp"

#include "core/agents/JSONValue.hpp"

#include <cmath>
#include <optional>

namespace quillmoor {

namespace {

// A number outside the 64-bit range can match nothing.
bool speaksOurVersion(const JSONValue& hello) {
    const auto member = hello["version"];
    const auto number = member ? member->number() : std::nullopt;
    if (!number) return AgentHello::version == 0;
    return std::trunc(*number) == static_cast<double>(AgentHello::version);
}

} // namespace

AgentHello AgentHello::parse(ByteView line) {
    std::optional<JSONValue> hello;
    try {
        hello = JSONValue::parse(line);
    } catch (const JSONValue::ParseError&) {
        return {};
    }
    const auto said = (*hello)["quillmoor"];
    const auto token = (*hello)["token"];
    if (!said || said->string() != std::optional<std::string>("hello") || !token || !token->string()) return {};
    if (!speaksOurVersion(*hello)) return {Verdict::otherVersion, {}};
    return {Verdict::hello, *token->string()};
}

} // namespace quillmoor
