#include "protocol/messages/TerminalSize.hpp"

namespace quillmoor {

Json TerminalSize::toJson() const {
    Json json = Json::object();
    json["columns"] = columns;
    json["rows"] = rows;
    return json;
}

TerminalSize TerminalSize::fromJson(const Json& value) {
    JsonReader reader(value);
    return TerminalSize{reader.integer<std::int64_t>("columns"), reader.integer<std::int64_t>("rows")};
}

Bytes TerminalSize::encoded() const { return JsonCodec::encode(toJson()); }

TerminalSize TerminalSize::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
