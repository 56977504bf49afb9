#include "protocol/messages/ServerHello.hpp"

#include "protocol/messages/HelloFields.hpp"

namespace quillmoor {

ServerHello::ServerHello(std::int64_t protocolVersion, std::string hostName, VideoProfile selectedProfile,
                         bool inputEnabled, bool resizesDisplay, std::optional<std::string> note,
                         const FeatureSet& features)
    : protocolVersion(protocolVersion), hostName(std::move(hostName)), selectedProfile(selectedProfile),
      inputEnabled(inputEnabled), resizesDisplay(resizesDisplay), note(std::move(note)),
      features(featureList(features)) {}

Bytes ServerHello::encoded() const {
    Json json = Json::object();
    json["protocolVersion"] = protocolVersion;
    json["hostName"] = hostName;
    json["selectedProfile"] = selectedProfile.toJson();
    json["inputEnabled"] = inputEnabled;
    json["resizesDisplay"] = resizesDisplay;
    if (note) json["note"] = *note;
    HelloFields::putFeatures(json, features);
    return JsonCodec::encode(json);
}

ServerHello ServerHello::decode(ByteView payload) {
    const Json json = JsonCodec::parseObject(payload);
    JsonReader reader(json);
    ServerHello hello;
    hello.protocolVersion = reader.integer<std::int64_t>("protocolVersion");
    hello.hostName = reader.string("hostName");
    hello.selectedProfile = VideoProfile::fromJson(reader.object("selectedProfile"));
    hello.inputEnabled = reader.boolean("inputEnabled");
    hello.resizesDisplay = reader.boolean("resizesDisplay");
    hello.note = reader.optionalString("note");
    hello.features = HelloFields::readFeatures(reader);
    return hello;
}

} // namespace quillmoor
