#pragma once

#include "protocol/messages/Feature.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <optional>
#include <vector>

namespace quillmoor::Handshake {

inline constexpr std::int64_t protocolVersion = 1;

/// The features both sides want.
FeatureSet features(const FeatureSet& client, const FeatureSet& host);

/// The host's offer (in its order of preference) that every watching device can decode: first preferring one
/// no device decodes only in software, then any; nothing when no offer fits. With no devices, the first offer.
std::optional<VideoProfile> select(const std::vector<VideoProfile>& hostOffers,
                                   const std::vector<std::vector<VideoProfile>>& clientSupport);

} // namespace quillmoor::Handshake
