#include "protocol/messages/TerminalExit.hpp"

namespace quillmoor {

Json TerminalExit::toJson() const {
    Json json = Json::object();
    if (status) json["status"] = *status;
    if (signal) json["signal"] = *signal;
    return json;
}

TerminalExit TerminalExit::fromJson(const Json& value) {
    JsonReader reader(value);
    return TerminalExit{reader.optionalInteger<std::int32_t>("status"), reader.optionalInteger<std::int32_t>("signal")};
}

Bytes TerminalExit::encoded() const { return JsonCodec::encode(toJson()); }

TerminalExit TerminalExit::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
