#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The one JSON line quillmoor-displayd prints. The helper fills every field but `error`; the session reads
/// keys in any order and takes every key but `ok` as optional.
struct DisplayHelperHandshake {
    bool ok = false;
    std::optional<std::uint32_t> displayID;
    std::optional<std::int64_t> grantedScale;
    std::optional<std::int64_t> pointWidth;
    std::optional<std::int64_t> pointHeight;
    std::optional<std::string> error;

    /// Compact JSON without the line feed; absent values are left out.
    std::string encoded() const;
    /// Throws `JsonDecodeError` for text that is not a JSON object, a missing `ok` or a value of the wrong type.
    /// A key that is null counts as absent.
    static DisplayHelperHandshake decode(std::string_view line);

    /// The helper's failure line: ok false, display 0, scale 1, size 0 × 0 and the reason.
    static DisplayHelperHandshake failure(std::string reason);

    bool operator==(const DisplayHelperHandshake&) const = default;
};

} // namespace quillmoor
