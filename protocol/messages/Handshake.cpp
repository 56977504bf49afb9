#include "protocol/messages/Handshake.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace quillmoor::Handshake {

FeatureSet features(const FeatureSet& client, const FeatureSet& host) {
    FeatureSet agreed;
    std::set_intersection(client.begin(), client.end(), host.begin(), host.end(), std::inserter(agreed, agreed.end()));
    return agreed;
}

namespace {

using DeviceProfiles = std::unordered_map<VideoProfile::Key, VideoProfile>;

std::vector<DeviceProfiles> profilesByKey(const std::vector<std::vector<VideoProfile>>& clientSupport) {
    std::vector<DeviceProfiles> devices;
    for (const auto& list : clientSupport) {
        DeviceProfiles map;
        for (const auto& profile : list) map.try_emplace(profile.key(), profile); // first entry counts
        devices.push_back(std::move(map));
    }
    return devices;
}

bool everyDeviceDecodes(const std::vector<DeviceProfiles>& devices, const VideoProfile& offer, bool hardwareOnly) {
    return std::all_of(devices.begin(), devices.end(), [&](const DeviceProfiles& device) {
        auto entry = device.find(offer.key());
        if (entry == device.end()) return false;
        return !hardwareOnly || entry->second.hardwareDecode != false;
    });
}

} // namespace

std::optional<VideoProfile> select(const std::vector<VideoProfile>& hostOffers,
                                   const std::vector<std::vector<VideoProfile>>& clientSupport) {
    if (clientSupport.empty()) {
        if (hostOffers.empty()) return std::nullopt;
        return hostOffers.front();
    }
    const auto devices = profilesByKey(clientSupport);
    for (bool hardwareOnly : {true, false}) {
        for (const auto& offer : hostOffers)
            if (everyDeviceDecodes(devices, offer, hardwareOnly)) return offer;
    }
    return std::nullopt;
}

} // namespace quillmoor::Handshake
