#pragma once

#include "platform/base/Bytes.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// One representation of one clipboard item as a board reports it.
struct ClipboardSnapshotItem {
    std::string type;
    /// Absent when the board announces the type without having read it yet.
    std::optional<Bytes> data;

    bool operator==(const ClipboardSnapshotItem&) const = default;
};

} // namespace quillmoor
