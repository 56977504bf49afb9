#include "protocol/video/VideoProfile.hpp"

namespace quillmoor {

std::string VideoProfile::description() const {
    return std::string(quillmoor::description(codec)) + " " + std::string(quillmoor::description(chroma));
}

Json VideoProfile::toJson() const {
    Json json = Json::object();
    json["codec"] = rawValue(codec);
    json["chroma"] = rawValue(chroma);
    if (hardwareDecode) json["hardwareDecode"] = *hardwareDecode;
    return json;
}

VideoProfile VideoProfile::fromJson(const Json& value) {
    JsonReader reader(value);
    auto codec = videoCodecFromRaw(reader.string("codec"));
    if (!codec) throw JsonDecodeError("Cannot initialize VideoCodec from invalid String value " + reader.string("codec"));
    auto chroma = chromaFromRaw(reader.string("chroma"));
    if (!chroma) throw JsonDecodeError("Cannot initialize Chroma from invalid String value " + reader.string("chroma"));
    return {*codec, *chroma, reader.optionalBoolean("hardwareDecode")};
}

} // namespace quillmoor

namespace {
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
} // namespace

std::size_t std::hash<quillmoor::VideoProfile::Key>::operator()(const quillmoor::VideoProfile::Key& key) const noexcept {
    std::size_t seed = std::hash<std::string_view>{}(quillmoor::rawValue(key.codec));
    return combine(seed, std::hash<std::string_view>{}(quillmoor::rawValue(key.chroma)));
}

std::size_t std::hash<quillmoor::VideoProfile>::operator()(const quillmoor::VideoProfile& profile) const noexcept {
    std::size_t seed = std::hash<quillmoor::VideoProfile::Key>{}(profile.key());
    seed = combine(seed, profile.hardwareDecode.has_value() ? 1 : 0);
    if (profile.hardwareDecode) seed = combine(seed, *profile.hardwareDecode ? 1 : 0);
    return seed;
}
