#include "protocol/pairing/PairedClient.hpp"

#include "protocol/wire/Base64.hpp"
#include "protocol/wire/Hex.hpp"
#include "protocol/wire/PrintableText.hpp"

#include <algorithm>

namespace quillmoor {

std::string PairedClient::shortID(ByteView id) { return Hex::lowercase(id.first(std::min<std::size_t>(4, id.size()))); }

std::string PairedClient::displayName() const { return printableText(name); }

Json PairedClient::toJson() const {
    Json json = Json::object();
    json["id"] = Base64::encode(id);
    json["name"] = name;
    json["key"] = Base64::encode(key);
    json["pairedAt"] = pairedAt.secondsSinceReference;
    if (lastSeen) json["lastSeen"] = lastSeen->secondsSinceReference;
    return json;
}

PairedClient PairedClient::fromJson(const Json& json) {
    JsonReader reader(json);
    return {reader.bytes("id"), reader.string("name"), reader.bytes("key"), reader.date("pairedAt"),
            reader.optionalDate("lastSeen")};
}

} // namespace quillmoor
