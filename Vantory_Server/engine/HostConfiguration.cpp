#include "Vantory_Server/engine/HostConfiguration.hpp"

#include "core/encode/VideoEncoder.hpp"

#include <algorithm>

namespace quillmoor {

std::vector<VideoProfile> HostConfiguration::profilesWithinCeilings() const {
    std::vector<VideoProfile> profiles;
    for (VideoCodec codec : allVideoCodecs) {
        if (codecCeiling && *codecCeiling != codec) continue;
        for (Chroma chroma : supportedChroma(codec))
            if (rank(chroma) <= rank(chromaCeiling)) profiles.push_back({codec, chroma, std::nullopt});
    }
    return profiles;
}

std::vector<VideoProfile> HostConfiguration::offeredProfiles() const {
    return offeredProfiles(VideoEncoder::hardwareEncodable());
}

std::vector<VideoProfile> HostConfiguration::offeredProfiles(const EncodableKeys& encodable) const {
    std::vector<VideoProfile> offered = profilesWithinCeilings();
    std::erase_if(offered, [&](const VideoProfile& profile) { return !encodable.contains(profile.key()); });
    if (offered.empty()) offered.push_back(VideoProfile::universal());
    return offered;
}

std::vector<VideoProfile> HostConfiguration::unencodableProfiles() const {
    return unencodableProfiles(VideoEncoder::hardwareEncodable());
}

std::vector<VideoProfile> HostConfiguration::unencodableProfiles(const EncodableKeys& encodable) const {
    // A profile offered anyway (the universal one, encoded in software) is not said to be left out.
    const std::vector<VideoProfile> offered = offeredProfiles(encodable);
    std::vector<VideoProfile> unencodable = profilesWithinCeilings();
    std::erase_if(unencodable, [&](const VideoProfile& profile) {
        return std::any_of(offered.begin(), offered.end(),
                           [&](const VideoProfile& one) { return one.key() == profile.key(); });
    });
    return unencodable;
}

} // namespace quillmoor
