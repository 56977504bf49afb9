#include "protocol/messages/TerminalOpen.hpp"

namespace quillmoor {

Json TerminalOpen::toJson() const {
    Json json = Json::object();
    if (shellID) json["shellID"] = shellID->text();
    json["received"] = received;
    json["columns"] = columns;
    json["rows"] = rows;
    return json;
}

TerminalOpen TerminalOpen::fromJson(const Json& value) {
    JsonReader reader(value);
    return TerminalOpen{optionalUuidField(reader, "shellID"), reader.integer<std::uint64_t>("received"),
                        reader.integer<std::int64_t>("columns"), reader.integer<std::int64_t>("rows")};
}

Bytes TerminalOpen::encoded() const { return JsonCodec::encode(toJson()); }

TerminalOpen TerminalOpen::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
