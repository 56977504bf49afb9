#include "testing/FakeWindows.hpp"

namespace quillmoor::testing {

std::vector<ApplicationWindows> FakeWindows::applications() {
    std::lock_guard lock(mutex);
    ApplicationWindows application{4242, "Editor", true, {}};
    for (const auto& [id, frame] : frames) application.windows.push_back(id);
    return {application};
}

std::optional<DisplayRect> FakeWindows::frame(WindowElement window) {
    std::lock_guard lock(mutex);
    const auto found = frames.find(window);
    if (found == frames.end()) return std::nullopt;
    return found->second;
}

bool FakeWindows::setSize(WindowElement window, double width, double height) {
    std::lock_guard lock(mutex);
    if (window == stuck || !frames.count(window)) return false;
    frames[window].width = width;
    frames[window].height = height;
    ++moves;
    return true;
}

bool FakeWindows::setPosition(WindowElement window, double x, double y) {
    std::lock_guard lock(mutex);
    if (!frames.count(window)) return false;
    frames[window].x = x;
    frames[window].y = y;
    return true;
}

} // namespace quillmoor::testing
