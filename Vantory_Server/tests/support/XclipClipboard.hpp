#pragma once

// The X CLIPBOARD selection through xclip, standing in for the app's toolkit clipboard.

#include "core/agents/AgentClipboard.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace quillmoor::testing {

class XclipClipboard final : public AgentClipboard {
public:
    std::optional<std::string> text() override {
        FILE* pipe = ::popen("xclip -selection clipboard -o 2>/dev/null", "r");
        if (!pipe) return std::nullopt;
        std::string out;
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, count);
        return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
    }
    void setText(const std::string& text) override {
        FILE* pipe = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
        if (!pipe) return;
        std::fwrite(text.data(), 1, text.size(), pipe);
        ::pclose(pipe);
    }
};

} // namespace quillmoor::testing
