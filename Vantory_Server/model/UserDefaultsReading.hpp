#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

class UserDefaults;

/// The two ways the model reads its own keys: strictly (a value of another type is as good as none) or
/// leniently, as a user-defaults boolean reading would (numbers and words count).
namespace UserDefaultsReading {

/// The stored boolean; none when absent or of another type.
std::optional<bool> strictBoolean(const UserDefaults& defaults, std::string_view key);
/// A boolean as itself; a number true when not zero; a text true when, after leading white space, an optional
/// sign and any zeros, it starts with Y, y, T, t or a digit 1 to 9. Anything else is false.
bool lenientBoolean(const UserDefaults& defaults, std::string_view key);
/// A dictionary of texts; none when absent, not a dictionary, or holding any value that is not a text.
std::optional<std::map<std::string, std::string>> stringDictionary(const UserDefaults& defaults,
                                                                   std::string_view key);

} // namespace UserDefaultsReading

} // namespace quillmoor
