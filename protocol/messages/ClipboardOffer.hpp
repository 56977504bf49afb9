#pragma once

#include "platform/base/Bytes.hpp"
#include "platform/clipboard/ClipboardRepresentation.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <vector>

namespace quillmoor {

/// What one side's clipboard now holds: items, each a list of representations in order of preference.
struct ClipboardOffer {
    using Item = std::vector<ClipboardRepresentation>;

    /// Chosen at random by the offering side; a request names the offer by it.
    std::uint64_t offerID = 0;
    std::vector<Item> items;

    Json toJson() const;
    static ClipboardOffer fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static ClipboardOffer decode(ByteView payload);

    bool operator==(const ClipboardOffer&) const = default;
};

} // namespace quillmoor
