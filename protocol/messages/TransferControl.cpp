#include "protocol/messages/TransferControl.hpp"

#include "protocol/messages/RawValueField.hpp"

namespace quillmoor {

std::string_view rawValue(TransferControl::Kind kind) {
    return kind == TransferControl::Kind::cancel ? "cancel" : "failed";
}

std::optional<TransferControl::Kind> transferControlKindFromRaw(std::string_view raw) {
    if (raw == "cancel") return TransferControl::Kind::cancel;
    if (raw == "failed") return TransferControl::Kind::failed;
    return std::nullopt;
}

Json TransferControl::toJson() const {
    Json json = Json::object();
    json["streamID"] = streamID;
    json["kind"] = rawValue(kind);
    if (reason) json["reason"] = *reason;
    return json;
}

TransferControl TransferControl::fromJson(const Json& value) {
    JsonReader reader(value);
    return TransferControl{reader.integer<std::uint32_t>("streamID"),
                           rawValueField(reader, "kind", "Kind", transferControlKindFromRaw),
                           reader.optionalString("reason")};
}

Bytes TransferControl::encoded() const { return JsonCodec::encode(toJson()); }

TransferControl TransferControl::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
