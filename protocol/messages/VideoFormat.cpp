#include "protocol/messages/VideoFormat.hpp"

#include "protocol/messages/RawValueField.hpp"
#include "protocol/wire/Base64.hpp"

namespace quillmoor {

Json VideoFormat::toJson() const {
    Json json = Json::object();
    json["codec"] = rawValue(codec);
    json["pixelWidth"] = pixelWidth;
    json["pixelHeight"] = pixelHeight;
    Json sets = Json::array();
    for (const Bytes& set : parameterSets) sets.push_back(Base64::encode(set));
    json["parameterSets"] = std::move(sets);
    json["nalLengthSize"] = nalLengthSize;
    json["chroma"] = rawValue(chroma);
    json["hardwareEncoded"] = hardwareEncoded;
    return json;
}

VideoFormat VideoFormat::fromJson(const Json& value) {
    JsonReader reader(value);
    VideoFormat format;
    format.codec = rawValueField(reader, "codec", "VideoCodec", videoCodecFromRaw);
    format.pixelWidth = reader.integer<std::int64_t>("pixelWidth");
    format.pixelHeight = reader.integer<std::int64_t>("pixelHeight");
    for (const Json& set : reader.array("parameterSets")) {
        if (!set.is_string()) JsonReader::typeMismatch("parameterSets", "a string", set);
        auto bytes = Base64::decode(set.get_ref<const std::string&>());
        if (!bytes) throw JsonDecodeError("Encountered Data is not valid Base64 for key \"parameterSets\".");
        format.parameterSets.push_back(std::move(*bytes));
    }
    format.nalLengthSize = reader.integer<std::int64_t>("nalLengthSize");
    format.chroma = rawValueField(reader, "chroma", "Chroma", chromaFromRaw);
    format.hardwareEncoded = reader.boolean("hardwareEncoded");
    return format;
}

Bytes VideoFormat::encoded() const { return JsonCodec::encode(toJson()); }

VideoFormat VideoFormat::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
