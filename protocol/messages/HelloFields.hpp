#pragma once

// The "features" field both hellos share.

#include "protocol/wire/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillmoor::HelloFields {

void putFeatures(Json& json, const std::optional<std::vector<std::string>>& features);
std::optional<std::vector<std::string>> readFeatures(const JsonReader& reader);

} // namespace quillmoor::HelloFields
