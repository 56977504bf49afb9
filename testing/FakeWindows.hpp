#pragma once

// Windows in memory, all of one other application ("Editor", pid 4242): frames as set, moves recorded, one
// window that can be made to refuse a new size, and a trust that can be withheld.

#include "platform/screen/WindowAccess.hpp"

#include <map>
#include <mutex>

namespace quillmoor::testing {

class FakeWindows final : public WindowAccess {
public:
    bool isTrusted() override { return trusted; }
    std::vector<ApplicationWindows> applications() override;
    std::optional<DisplayRect> frame(WindowElement window) override;
    std::string title(WindowElement) override { return "notes"; }
    bool setSize(WindowElement window, double width, double height) override;
    bool setPosition(WindowElement window, double x, double y) override;
    bool isRunning(std::int32_t) override { return true; }

    /// Whether this process may move the windows; the test sets it before the code under test asks.
    bool trusted = true;
    std::mutex mutex;
    std::map<WindowElement, DisplayRect> frames;
    /// A window whose size cannot be set; 0 for none.
    WindowElement stuck = 0;
    /// Sizes set so far.
    int moves = 0;
};

} // namespace quillmoor::testing
