#pragma once

// How GoogleTest shows a rectangle in a failure: "x,y width×height".
#include "platform/screen/DisplayList.hpp"

#include <ostream>

namespace quillmoor {

inline void PrintTo(const DisplayRect& rect, std::ostream* out) {
    *out << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

} // namespace quillmoor
