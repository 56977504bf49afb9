#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/wire/Date.hpp"
#include "protocol/wire/Uuid.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// One connected device as the user interface shows it.
struct ViewerSnapshot {
    /// Made at admission; the engine keeps every object of the session under it.
    Uuid id;
    SessionPurpose purpose = SessionPurpose::display;
    std::string name;
    /// From the device's hello, once it has sent one.
    std::optional<std::string> platform;
    /// The paired client's id.
    std::optional<Bytes> clientID;
    Date connectedAt;

    bool operator==(const ViewerSnapshot&) const = default;
};

} // namespace quillmoor
