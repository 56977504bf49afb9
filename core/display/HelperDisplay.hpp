#pragma once

#include "protocol/messages/DisplayGeometry.hpp"

#include <cstdint>

namespace quillmoor {

/// The display a running quillmoor-displayd holds, as its owner sees it.
struct HelperDisplay {
    std::uint32_t displayID = 0;
    /// The scale the helper reported, 1 when it reported none.
    std::int64_t grantedScale = 1;
    /// The geometry that was requested.
    DisplayGeometry geometry;
    /// Reported by the helper, else the requested point size.
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;

    bool isHiDPI() const { return grantedScale > 1; }
    bool operator==(const HelperDisplay&) const = default;
};

} // namespace quillmoor
