#pragma once

#include "protocol/messages/SessionPurpose.hpp"
#include "protocol/wire/Date.hpp"

#include <cstddef>
#include <string>

namespace quillmoor {

/// What a connected device is doing: "Controlling this Mac", "Browsing files" or "Using Terminal".
std::string purposeText(SessionPurpose purpose);

/// The number of paired devices: "0 devices", "1 device", "2 devices".
std::string deviceCountText(std::size_t count);

/// `date` as seen from `now` in whole units, the largest that fits: "5 minutes ago", "1 day ago",
/// "in 3 hours"; under a second either way, "now".
std::string relativeDateText(Date date, Date now);

} // namespace quillmoor
