#include "testing/x11/TestWindow.hpp"

#include <xcb/render.h>

#include <cstdlib>
#include <stdexcept>

namespace quillmoor::testing {

namespace {

std::uint32_t pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue;
}

xcb_render_pictformat_t argb32Format(xcb_connection_t* c) {
    auto* reply = xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    if (!reply) throw std::runtime_error("RENDER is missing");
    xcb_render_pictformat_t found = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(reply); it.rem; xcb_render_pictforminfo_next(&it)) {
        const auto& f = *it.data;
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && f.direct.alpha_mask == 0xFF &&
            f.direct.alpha_shift == 24 && f.direct.red_shift == 16 && f.direct.green_shift == 8 &&
            f.direct.blue_shift == 0) {
            found = f.id;
            break;
        }
    }
    std::free(reply);
    if (!found) throw std::runtime_error("no ARGB32 picture format");
    return found;
}

} // namespace

TestWindow::TestWindow(const std::string& displayName, int x, int y, int width, int height) {
    connection_ = xcb_connect(displayName.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen_->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    xcb_map_window(connection_, window_);
    sync();
}

TestWindow::~TestWindow() { xcb_disconnect(connection_); }

void TestWindow::fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const std::uint32_t value = pixel(red, green, blue);
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &value);
    xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    sync();
}

void TestWindow::fillRect(int x, int y, int width, int height, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue) {
    const std::uint32_t value = pixel(red, green, blue);
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t rect{std::int16_t(x), std::int16_t(y), std::uint16_t(width), std::uint16_t(height)};
    xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &rect);
    sync();
}

void TestWindow::setCursor(int width, int height, int hotX, int hotY, const std::vector<std::uint32_t>& argb) {
    xcb_connection_t* c = connection_;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, pixmap, screen_->root, std::uint16_t(width), std::uint16_t(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(width), std::uint16_t(height), 0, 0, 0, 32,
                  std::uint32_t(argb.size() * 4), reinterpret_cast<const std::uint8_t*>(argb.data()));
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, argb32Format(c), 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_render_create_cursor(c, cursor, picture, std::uint16_t(hotX), std::uint16_t(hotY));
    xcb_change_window_attributes(c, window_, XCB_CW_CURSOR, &cursor);
    xcb_render_free_picture(c, picture);
    xcb_free_pixmap(c, pixmap);
    xcb_free_gc(c, gc);
    xcb_free_cursor(c, cursor);
    sync();
}

void TestWindow::movePointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    sync();
}

void TestWindow::sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

} // namespace quillmoor::testing
