#include "protocol/messages/ClipboardRequest.hpp"

namespace quillmoor {

Json ClipboardRequest::toJson() const {
    Json json = Json::object();
    json["offerID"] = offerID;
    json["item"] = item;
    json["type"] = type;
    json["streamID"] = streamID;
    return json;
}

ClipboardRequest ClipboardRequest::fromJson(const Json& value) {
    JsonReader reader(value);
    return ClipboardRequest{reader.integer<std::uint64_t>("offerID"), reader.integer<std::int64_t>("item"),
                            reader.string("type"), reader.integer<std::uint32_t>("streamID")};
}

Bytes ClipboardRequest::encoded() const { return JsonCodec::encode(toJson()); }

ClipboardRequest ClipboardRequest::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
