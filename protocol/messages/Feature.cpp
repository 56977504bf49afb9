#include "protocol/messages/Feature.hpp"

#include <algorithm>
#include <array>

namespace quillmoor {
namespace {
constexpr std::array<Feature, 3> allFeatures{Feature::clipboard, Feature::files, Feature::terminal};
}

std::string_view rawValue(Feature feature) {
    switch (feature) {
    case Feature::clipboard: return "clipboard";
    case Feature::files: return "files";
    case Feature::terminal: return "terminal";
    }
    return "";
}

std::optional<Feature> featureFromRaw(std::string_view raw) {
    for (Feature feature : allFeatures)
        if (rawValue(feature) == raw) return feature;
    return std::nullopt;
}

std::optional<std::vector<std::string>> featureList(const FeatureSet& features) {
    if (features.empty()) return std::nullopt;
    std::vector<std::string> list;
    for (Feature feature : features) list.emplace_back(rawValue(feature));
    std::sort(list.begin(), list.end());
    return list;
}

FeatureSet featureSet(const std::optional<std::vector<std::string>>& list) {
    FeatureSet set;
    if (!list) return set;
    for (const auto& raw : *list)
        if (auto feature = featureFromRaw(raw)) set.insert(*feature);
    return set;
}

} // namespace quillmoor
