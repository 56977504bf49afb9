#pragma once

#include "platform/base/Bytes.hpp"

#include <string>

namespace quillmoor {

/// The first line quillmoor-mcp sends on the agent socket: {"quillmoor":"hello","version":1,"token":"qmc_…"}.
struct AgentHello {
    enum class Verdict { hello, notAHello, otherVersion };

    /// The version both sides speak.
    static constexpr int version = 1;

    Verdict verdict = Verdict::notAHello;
    /// The token it carries (`hello` only).
    std::string token;

    /// Any bytes: a line that is not JSON, or misses the greeting or a text token, is `notAHello`. The
    /// "version" counts truncated toward zero; a missing or non-number version counts as 0.
    static AgentHello parse(ByteView line);
};

} // namespace quillmoor
