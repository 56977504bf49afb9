#include "core/tests/x11/LaggingKeyReader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace quillmoor::testing {
namespace {

constexpr std::uint32_t keysymShiftL = 0xFFE1;
constexpr auto idlePoll = std::chrono::milliseconds(2);

} // namespace

LaggingKeyReader::LaggingKeyReader(const std::string& displayName, int width, int height, int stallEvery,
                                   std::chrono::milliseconds stall)
    : connection_(xcb_connect(displayName.c_str(), nullptr)), stallEvery_(stallEvery), stall_(stall) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    thread_ = std::thread([this] { handleEvents(); });
}

LaggingKeyReader::~LaggingKeyReader() {
    stopping_ = true;
    thread_.join();
    xcb_disconnect(connection_);
}

std::uint32_t LaggingKeyReader::keysymNow(std::uint8_t keycode) {
    auto* reply = xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, keycode, 1),
                                                 nullptr);
    if (!reply) return 0;
    const std::uint32_t keysym =
        xcb_get_keyboard_mapping_keysyms_length(reply) > 0 ? xcb_get_keyboard_mapping_keysyms(reply)[0] : 0;
    std::free(reply);
    return keysym;
}

void LaggingKeyReader::handleEvents() {
    int handled = 0;
    while (!stopping_) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection_);
        if (!event) {
            if (xcb_connection_has_error(connection_)) return;
            std::this_thread::sleep_for(idlePoll);
            continue;
        }
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_KEY_PRESS) {
            if (++handled % stallEvery_ == 0) std::this_thread::sleep_for(stall_);
            const std::uint32_t keysym = keysymNow(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
            if (keysym != keysymShiftL) presses_.add(keysym);
        } else if (type == XCB_CLIENT_MESSAGE) {
            markersHandled_.add(reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0]);
        } else if (type == XCB_MAPPING_NOTIFY &&
                   reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD) {
            ++keyMapChanges_;
        }
        std::free(event);
    }
}

std::vector<std::uint32_t> LaggingKeyReader::presses(std::size_t count, std::chrono::seconds limit) {
    const bool came = presses_.waitForCount(count, limit);
    auto handled = presses_.all();
    EXPECT_TRUE(came) << handled.size() << " of " << count << " key presses handled";
    return handled;
}

// A message to its own window comes after every event the server sent before it: once it is handled, so
// are all the changes made until now.
int LaggingKeyReader::keyMapChanges() {
    const std::uint32_t marker = ++markersSent_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.data.data32[0] = marker;
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    EXPECT_TRUE(markersHandled_.waitUntil([marker](const std::vector<std::uint32_t>& handled) {
        return !handled.empty() && handled.back() >= marker;
    })) << "the reader never caught up with its events";
    return keyMapChanges_;
}

} // namespace quillmoor::testing
