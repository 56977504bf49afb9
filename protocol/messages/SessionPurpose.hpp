#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmoor {

/// What a device's session is for.
enum class SessionPurpose { display, files, terminal };

inline constexpr std::array<SessionPurpose, 3> allSessionPurposes{SessionPurpose::display, SessionPurpose::files,
                                                                 SessionPurpose::terminal};

std::string_view rawValue(SessionPurpose purpose);
/// Exact match only.
std::optional<SessionPurpose> sessionPurposeFromRaw(std::string_view raw);

} // namespace quillmoor
