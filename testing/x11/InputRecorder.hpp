#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor::testing {

/// A test client's window over the whole screen, with the keyboard focus, that records the pointer and key
/// events it receives. Each key event is read with the key map in force when the event came, so a key that
/// borrows a keysym for a moment still reads as that keysym.
class InputRecorder {
public:
    struct Event {
        std::uint8_t type = 0;   // XCB_KEY_PRESS ... XCB_MOTION_NOTIFY
        std::uint8_t detail = 0; // button or keycode
        int x = 0, y = 0;        // root coordinates
        std::uint16_t state = 0; // modifier and button mask before the event
        std::uint32_t keysym = 0; // the unshifted keysym of a key event's keycode, 0 for none
    };

    InputRecorder(const std::string& displayName, int width, int height);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    /// Every event received since the last call. Make sure the poster's requests have reached the server
    /// first (a round trip on its connection).
    std::vector<Event> take();
    /// The keysyms of one keycode in the server's key map now.
    std::vector<std::uint32_t> keysymsOf(std::uint8_t keycode);
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

private:
    void readKeyMap();
    std::uint32_t keysymAt(std::uint8_t keycode, int level) const;

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    std::uint8_t minKeycode_ = 8, maxKeycode_ = 255;
    int perKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
};

} // namespace quillmoor::testing
