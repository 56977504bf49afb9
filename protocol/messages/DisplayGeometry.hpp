#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <optional>

namespace quillmoor {

/// The display a device asks for. The values come from the device unchecked: the host checks them before use.
struct DisplayGeometry {
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    /// Pixels per point.
    std::int64_t scale = 0;
    std::int64_t refreshHz = 0;

    static DisplayGeometry iPadAir11() { return {1180, 820, 2, 60}; }

    /// Nothing when the product does not fit in a signed 64-bit integer (a geometry no display can have).
    std::optional<std::int64_t> pixelWidth() const;
    std::optional<std::int64_t> pixelHeight() const;

    Json toJson() const;
    static DisplayGeometry fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static DisplayGeometry decode(ByteView payload);

    bool operator==(const DisplayGeometry&) const = default;
};

} // namespace quillmoor
