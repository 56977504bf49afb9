#include "testing/x11/InputRecorder.hpp"

#include <cstdlib>
#include <stdexcept>

namespace quillmoor::testing {

InputRecorder::InputRecorder(const std::string& displayName, int width, int height) {
    connection_ = xcb_connect(displayName.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeycode_ = setup->min_keycode;
    maxKeycode_ = setup->max_keycode;
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->black_pixel, 1,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    readKeyMap();
    take();
}

InputRecorder::~InputRecorder() { xcb_disconnect(connection_); }

void InputRecorder::readKeyMap() {
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, minKeycode_, std::uint8_t(maxKeycode_ - minKeycode_ + 1)),
        nullptr);
    if (!reply) throw std::runtime_error("no key map");
    perKeycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
}

std::uint32_t InputRecorder::keysymAt(std::uint8_t keycode, int level) const {
    const std::size_t at = std::size_t(keycode - minKeycode_) * std::size_t(perKeycode_) + std::size_t(level);
    return at < keysyms_.size() ? keysyms_[at] : 0;
}

std::vector<InputRecorder::Event> InputRecorder::take() {
    // A round trip: every event the server sent before answering is then in our queue.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::vector<Event> events;
    while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(connection_)) {
        const std::uint8_t type = raw->response_type & 0x7F;
        if (type == XCB_MAPPING_NOTIFY) {
            readKeyMap();
        } else if (type >= XCB_KEY_PRESS && type <= XCB_MOTION_NOTIFY) {
            // Key, button and motion events share one layout.
            const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(raw);
            Event event{type, e->detail, e->root_x, e->root_y, e->state, 0};
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) event.keysym = keysymAt(e->detail, 0);
            events.push_back(event);
        }
        std::free(raw);
    }
    return events;
}

std::vector<std::uint32_t> InputRecorder::keysymsOf(std::uint8_t keycode) {
    readKeyMap();
    std::vector<std::uint32_t> out;
    for (int level = 0; level < perKeycode_; ++level) out.push_back(keysymAt(keycode, level));
    return out;
}

} // namespace quillmoor::testing
