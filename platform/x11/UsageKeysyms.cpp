#include "platform/x11/UsageKeysyms.hpp"

#include <X11/keysym.h>

#include <array>

namespace quillmoor::UsageKeysyms {
namespace {

// Usages 4 (A) to 82 (Up Arrow), in usage order; 0 where a US keyboard has no key.
constexpr std::array<std::uint32_t, 79> mainBlock{
    XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j, XK_k, XK_l, XK_m,
    XK_n, XK_o, XK_p, XK_q, XK_r, XK_s, XK_t, XK_u, XK_v, XK_w, XK_x, XK_y, XK_z,
    XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9, XK_0,
    XK_Return, XK_Escape, XK_BackSpace, XK_Tab, XK_space,
    XK_minus, XK_equal, XK_bracketleft, XK_bracketright, XK_backslash,
    0, // the non-US hash key
    XK_semicolon, XK_apostrophe, XK_grave, XK_comma, XK_period, XK_slash,
    XK_Caps_Lock,
    XK_F1, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F7, XK_F8, XK_F9, XK_F10, XK_F11, XK_F12,
    XK_Print, XK_Scroll_Lock, XK_Pause, XK_Insert, XK_Home, XK_Prior, XK_Delete, XK_End, XK_Next,
    XK_Right, XK_Left, XK_Down, XK_Up,
};

// Usages 224 to 231: left Control, Shift, Alt, GUI, then the right ones.
constexpr std::array<std::uint32_t, 8> modifiers{XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Super_L,
                                                 XK_Control_R, XK_Shift_R, XK_Alt_R, XK_Super_R};

} // namespace

std::optional<std::uint32_t> forHIDUsage(std::uint16_t usage) {
    std::uint32_t keysym = 0;
    if (usage >= 4 && usage < 4 + mainBlock.size()) keysym = mainBlock[usage - 4];
    else if (usage >= 224 && usage < 224 + modifiers.size()) keysym = modifiers[usage - 224];
    if (keysym == 0) return std::nullopt;
    return keysym;
}

} // namespace quillmoor::UsageKeysyms
