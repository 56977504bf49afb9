#pragma once

#include "platform/base/Bytes.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/video/VideoProfile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// The device's hello, sent after it has authenticated.
struct ClientHello {
    std::int64_t protocolVersion = 0;
    std::string clientName;
    std::string platform;
    std::vector<VideoProfile> videoProfiles;
    std::int64_t maxPixelWidth = 0;
    std::int64_t maxPixelHeight = 0;
    /// Raw values sorted ascending; absent when none.
    std::optional<std::vector<std::string>> features;

    ClientHello() = default;
    ClientHello(std::int64_t protocolVersion, std::string clientName, std::string platform,
                std::vector<VideoProfile> videoProfiles, std::int64_t maxPixelWidth, std::int64_t maxPixelHeight,
                const FeatureSet& features);

    FeatureSet featureSet() const { return quillmoor::featureSet(features); }

    Bytes encoded() const;
    /// Throws `JsonDecodeError`.
    static ClientHello decode(ByteView payload);

    bool operator==(const ClientHello&) const = default;
};

} // namespace quillmoor
