#pragma once

// The X CLIPBOARD selection through xclip, standing in for the app's toolkit clipboard.

#include "core/agents/AgentClipboard.hpp"
#include "testing/Eventually.hpp"
#include "testing/RunCommand.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillmoor::testing {

class XclipClipboard final : public AgentClipboard {
public:
    std::optional<std::string> text() override {
        auto result = runCommand("xclip -selection clipboard -o 2>/dev/null");
        return result.status == 0 ? std::optional<std::string>(std::move(result.output)) : std::nullopt;
    }
    void setText(const std::string& text) override {
        // Agents working at once write in turn, as a toolkit's clipboard takes them on its one thread: a second
        // xclip claiming the selection while the first one's text is still awaited would leave that wait unmet.
        std::lock_guard turn(writing_);
        FILE* pipe = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
        if (!pipe) return;
        std::fwrite(text.data(), 1, text.size(), pipe);
        ::pclose(pipe);
        // xclip returns once its copy left for the background, which claims the selection in its own time;
        // until then a reader still gets what the clipboard held before.
        if (!eventually([&] { return this->text() == text; }))
            throw std::runtime_error("the X clipboard did not take the text");
    }

private:
    inline static std::mutex writing_;
};

} // namespace quillmoor::testing
