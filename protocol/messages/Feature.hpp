#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

/// The optional services a device may ask for.
enum class Feature { clipboard, files, terminal };

std::string_view rawValue(Feature feature);
std::optional<Feature> featureFromRaw(std::string_view raw);

using FeatureSet = std::set<Feature>;

/// The raw values sorted ascending; nothing for an empty set (the hellos leave the key out then).
std::optional<std::vector<std::string>> featureList(const FeatureSet& features);
/// The strings that name a known feature; others are dropped silently.
FeatureSet featureSet(const std::optional<std::vector<std::string>>& list);

} // namespace quillmoor
