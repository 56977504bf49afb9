#include "protocol/messages/HelloFields.hpp"

namespace quillmoor::HelloFields {

void putFeatures(Json& json, const std::optional<std::vector<std::string>>& features) {
    if (features) json["features"] = *features;
}

std::optional<std::vector<std::string>> readFeatures(const JsonReader& reader) {
    const Json* list = reader.optionalArray("features");
    if (!list) return std::nullopt;
    std::vector<std::string> features;
    for (const auto& item : *list) {
        if (!item.is_string()) JsonReader::typeMismatch("features", "a string", item);
        features.push_back(item.get<std::string>());
    }
    return features;
}

} // namespace quillmoor::HelloFields
