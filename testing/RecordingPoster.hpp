#pragma once

// Records what is posted, in order, as the window system would receive it.

#include "platform/screen/EventPoster.hpp"

#include <mutex>
#include <variant>
#include <vector>

namespace quillmoor::testing {

using Posted = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

class RecordingPoster final : public EventPoster {
public:
    void post(const MouseEvent& event) override { add(event); }
    void post(const ScrollEvent& event) override { add(event); }
    void post(const KeyEvent& event) override { add(event); }
    bool isPermitted() override { return permitted; }

    std::vector<Posted> all();
    std::vector<MouseEvent> mouse();

    std::mutex mutex;
    std::vector<Posted> posted;
    bool permitted = true;

private:
    void add(Posted event);
};

} // namespace quillmoor::testing
