#include "testing/RecordingPoster.hpp"

namespace quillmoor::testing {

void RecordingPoster::add(Posted event) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(event));
}

bool RecordingPoster::post(const KeyEvent& event) {
    if (!untypable.empty() && event.text == untypable) return false;
    if (event.flags & keyless) return false;
    add(event);
    return true;
}

std::vector<Posted> RecordingPoster::all() {
    std::lock_guard lock(mutex);
    return posted;
}

std::vector<MouseEvent> RecordingPoster::mouse() {
    std::lock_guard lock(mutex);
    std::vector<MouseEvent> out;
    for (const auto& event : posted)
        if (auto* mouse = std::get_if<MouseEvent>(&event)) out.push_back(*mouse);
    return out;
}

} // namespace quillmoor::testing
