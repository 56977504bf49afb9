#pragma once

#include "platform/base/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor {

/// One form of one clipboard item.
struct ClipboardRepresentation {
    std::string type;
    /// The byte count of the data, when the offering side knows it.
    std::optional<std::int64_t> size;
    /// The data itself, when it travels inside the offer (JSON key "inline").
    std::optional<Bytes> inlineData;

    bool operator==(const ClipboardRepresentation&) const = default;
};

} // namespace quillmoor
