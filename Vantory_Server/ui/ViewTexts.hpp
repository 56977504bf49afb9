#pragma once

#include "protocol/wire/Date.hpp"

#include <optional>
#include <string>

namespace quillmoor {

/// The time left until `until`, seen at `now`, in whole minutes and two-digit seconds ("3:00", "62:05"); a
/// moment already past reads "0:00".
std::string countdownText(Date until, Date now);

/// The time since `since`, seen at `now`: "just now" under a minute (or for a moment still to come), then
/// "5 min", "1 h", "1 h 5 min".
std::string durationText(Date since, Date now);

/// The name of the symbol that stands for a device's platform: "ipad", "iphone", "laptopcomputer", "pc" or
/// "globe"; an unknown or absent platform gives "iphone".
std::string platformSymbol(const std::optional<std::string>& platform);

/// A platform's name as shown to the user: "iPadOS", "iOS" and "macOS" for the Apple names, any other platform
/// as given; an absent platform stays absent.
std::optional<std::string> platformDisplayName(const std::optional<std::string>& platform);

} // namespace quillmoor
