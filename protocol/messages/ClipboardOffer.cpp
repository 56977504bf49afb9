#include "protocol/messages/ClipboardOffer.hpp"

#include "protocol/wire/Base64.hpp"

namespace quillmoor {
namespace {

Json representationJson(const ClipboardRepresentation& representation) {
    Json json = Json::object();
    json["type"] = representation.type;
    if (representation.size) json["size"] = *representation.size;
    if (representation.inlineData) json["inline"] = Base64::encode(*representation.inlineData);
    return json;
}

ClipboardRepresentation representationFromJson(const Json& value) {
    JsonReader reader(value);
    return ClipboardRepresentation{reader.string("type"), reader.optionalInteger<std::int64_t>("size"),
                                   reader.optionalBytes("inline")};
}

} // namespace

Json ClipboardOffer::toJson() const {
    Json json = Json::object();
    json["offerID"] = offerID;
    Json list = Json::array();
    for (const Item& item : items) {
        Json representations = Json::array();
        for (const auto& representation : item) representations.push_back(representationJson(representation));
        list.push_back(std::move(representations));
    }
    json["items"] = std::move(list);
    return json;
}

ClipboardOffer ClipboardOffer::fromJson(const Json& value) {
    JsonReader reader(value);
    ClipboardOffer offer;
    offer.offerID = reader.integer<std::uint64_t>("offerID");
    for (const Json& item : reader.array("items")) {
        if (!item.is_array()) JsonReader::typeMismatch("items", "an array", item);
        Item representations;
        for (const Json& representation : item) representations.push_back(representationFromJson(representation));
        offer.items.push_back(std::move(representations));
    }
    return offer;
}

Bytes ClipboardOffer::encoded() const { return JsonCodec::encode(toJson()); }

ClipboardOffer ClipboardOffer::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
