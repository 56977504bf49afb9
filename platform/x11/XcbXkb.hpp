#pragma once

// xcb's XKB header names a field `explicit`, which C++ reserves; it is renamed while the header is read.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit
