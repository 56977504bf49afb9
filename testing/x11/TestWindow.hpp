#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor::testing {

/// A test's own client of a private X server: a borderless window it paints, the cursor it shows over it,
/// and the pointer it moves.
class TestWindow {
public:
    /// Maps an override-redirect window over the given rectangle of the root window.
    TestWindow(const std::string& displayName, int x, int y, int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    /// Paints the whole window in one colour and waits until the server has done it.
    void fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    /// Paints one rectangle of the window.
    void fillRect(int x, int y, int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    /// Shows an ARGB cursor (premultiplied words, rows packed) with the given hot spot over the window.
    void setCursor(int width, int height, int hotX, int hotY, const std::vector<std::uint32_t>& argb);
    /// Moves the pointer to root coordinates and waits until the server has done it.
    void movePointer(int x, int y);
    /// Waits until the server has handled every request sent so far.
    void sync();

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
};

} // namespace quillmoor::testing
