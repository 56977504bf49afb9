#pragma once

// Records what is posted, in order, as the window system would receive it.

#include "platform/screen/EventPoster.hpp"

#include <mutex>
#include <variant>
#include <vector>

namespace quillmoor::testing {

using Posted = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

struct RecordingPoster : EventPoster {
    std::mutex mutex;
    std::vector<Posted> posted;
    bool permitted = true;
    /// A character no key types here: its key events are refused.
    std::u32string untypable;

    void post(const MouseEvent& e) override { add(e); }
    void post(const ScrollEvent& e) override { add(e); }
    bool post(const KeyEvent& e) override {
        if (!untypable.empty() && e.text == untypable) return false;
        add(e);
        return true;
    }
    void beginText(const std::vector<std::u32string>&) override {}
    void endText() override {}
    bool isPermitted() override { return permitted; }
    void add(Posted p) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(p));
    }
    std::vector<Posted> all() {
        std::lock_guard lock(mutex);
        return posted;
    }
    std::vector<MouseEvent> mouse() {
        std::lock_guard lock(mutex);
        std::vector<MouseEvent> out;
        for (const auto& p : posted)
            if (auto* m = std::get_if<MouseEvent>(&p)) out.push_back(*m);
        return out;
    }
};

} // namespace quillmoor::testing
