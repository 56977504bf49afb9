#pragma once

#include "core/agents/AgentClipboard.hpp"

#include <chrono>

namespace quillmoor {

/// The agents' clipboard tools on the X11 CLIPBOARD selection through Qt's clipboard, which lives on the main
/// thread: a tool's thread hands the work there and waits for it.
class QtAgentClipboard final : public AgentClipboard {
public:
    /// How long a tool waits for the main thread; a main thread that is busy longer (or gone, at quit) makes
    /// the read answer an empty clipboard and the write do nothing, rather than hold the agent's call forever.
    static constexpr auto mainThreadWait = std::chrono::seconds(5);

    std::optional<std::string> text() override;
    void setText(const std::string& text) override;
};

} // namespace quillmoor
