#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// The host's answer to a device's hello.
struct ServerHello {
    std::int64_t protocolVersion = 0;
    std::string hostName;
    VideoProfile selectedProfile = VideoProfile::universal();
    bool inputEnabled = false;
    bool resizesDisplay = false;
    std::optional<std::string> note;
    /// Raw values sorted ascending; absent when none.
    std::optional<std::vector<std::string>> features;

    ServerHello() = default;
    ServerHello(std::int64_t protocolVersion, std::string hostName, VideoProfile selectedProfile, bool inputEnabled,
                bool resizesDisplay, std::optional<std::string> note, const FeatureSet& features);

    FeatureSet featureSet() const { return quillmoor::featureSet(features); }

    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static ServerHello decode(ByteView payload);

    bool operator==(const ServerHello&) const = default;
};

} // namespace quillmoor
