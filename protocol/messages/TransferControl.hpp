#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// A stream ends early: cancelled by its receiver, or failed on the sending side with a reason.
struct TransferControl {
    enum class Kind { cancel, failed };

    std::uint32_t streamID = 0;
    Kind kind = Kind::cancel;
    std::optional<std::string> reason;

    Json toJson() const;
    static TransferControl fromJson(const Json& value);
    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static TransferControl decode(ByteView payload);

    bool operator==(const TransferControl&) const = default;
};

std::string_view rawValue(TransferControl::Kind kind);
std::optional<TransferControl::Kind> transferControlKindFromRaw(std::string_view raw);

} // namespace quillmoor
