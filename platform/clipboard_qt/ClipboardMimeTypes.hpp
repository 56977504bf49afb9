#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillmoor::ClipboardMimeTypes {

/// The MIME types under which one shared clipboard type travels on X11, preferred first: a write offers all
/// of them, a read takes the first present. Empty for a type that is not shared.
std::span<const std::string_view> forType(std::string_view type);

/// Set by password managers on Linux; with the value `concealedHintValue` the content is concealed.
inline constexpr std::string_view passwordManagerHint = "x-kde-passwordManagerHint";
inline constexpr std::string_view concealedHintValue = "secret";

} // namespace quillmoor::ClipboardMimeTypes
