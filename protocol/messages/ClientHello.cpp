#include "protocol/messages/ClientHello.hpp"

#include "protocol/messages/HelloFields.hpp"

namespace quillmoor {

ClientHello::ClientHello(std::int64_t protocolVersion, std::string clientName, std::string platform,
                         std::vector<VideoProfile> videoProfiles, std::int64_t maxPixelWidth,
                         std::int64_t maxPixelHeight, const FeatureSet& features)
    : protocolVersion(protocolVersion), clientName(std::move(clientName)), platform(std::move(platform)),
      videoProfiles(std::move(videoProfiles)), maxPixelWidth(maxPixelWidth), maxPixelHeight(maxPixelHeight),
      features(featureList(features)) {}

Bytes ClientHello::encoded() const {
    Json json = Json::object();
    json["protocolVersion"] = protocolVersion;
    json["clientName"] = clientName;
    json["platform"] = platform;
    Json profiles = Json::array();
    for (const auto& profile : videoProfiles) profiles.push_back(profile.toJson());
    json["videoProfiles"] = std::move(profiles);
    json["maxPixelWidth"] = maxPixelWidth;
    json["maxPixelHeight"] = maxPixelHeight;
    HelloFields::putFeatures(json, features);
    return JsonCodec::encode(json);
}

ClientHello ClientHello::decode(ByteView payload) {
    const Json json = JsonCodec::parseObject(payload);
    JsonReader reader(json);
    ClientHello hello;
    hello.protocolVersion = reader.integer<std::int64_t>("protocolVersion");
    hello.clientName = reader.string("clientName");
    hello.platform = reader.string("platform");
    for (const auto& profile : reader.array("videoProfiles")) hello.videoProfiles.push_back(VideoProfile::fromJson(profile));
    hello.maxPixelWidth = reader.integer<std::int64_t>("maxPixelWidth");
    hello.maxPixelHeight = reader.integer<std::int64_t>("maxPixelHeight");
    hello.features = HelloFields::readFeatures(reader);
    return hello;
}

} // namespace quillmoor
