#pragma once

#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "platform/system/UserDefaults.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// The host configuration in the user's settings file, one "host."-prefixed key per field. A key that is
// missing or holds a value of another JSON type, or one the engine could not run with, reads as its default.

/// "host." + `field` as an integer; nothing when absent or not a whole number (a boolean is not one).
std::optional<std::int64_t> readHostInt(std::string_view field, const UserDefaults& defaults = UserDefaults::standard());
std::optional<std::string> readHostString(std::string_view field,
                                          const UserDefaults& defaults = UserDefaults::standard());
std::optional<bool> readHostBool(std::string_view field, const UserDefaults& defaults = UserDefaults::standard());

/// Every field from its key; never fails.
HostConfiguration loadHostConfiguration(const UserDefaults& defaults = UserDefaults::standard());
/// Writes every field, changed or not, and drops the retired "host.advertiseName", in one write.
void saveHostConfiguration(const HostConfiguration& configuration, UserDefaults& defaults = UserDefaults::standard());

} // namespace quillmoor
