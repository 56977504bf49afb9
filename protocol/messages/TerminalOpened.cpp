#include "protocol/messages/TerminalOpened.hpp"

namespace quillmoor {

Json TerminalOpened::toJson() const {
    Json json = Json::object();
    json["shellID"] = shellID.text();
    json["offset"] = offset;
    json["restart"] = restart;
    return json;
}

TerminalOpened TerminalOpened::fromJson(const Json& value) {
    JsonReader reader(value);
    return TerminalOpened{uuidField(reader, "shellID"), reader.integer<std::uint64_t>("offset"),
                          reader.boolean("restart")};
}

Bytes TerminalOpened::encoded() const { return JsonCodec::encode(toJson()); }

TerminalOpened TerminalOpened::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
