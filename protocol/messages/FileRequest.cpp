#include "protocol/messages/FileRequest.hpp"

namespace quillmoor {

Json FileRequest::toJson() const {
    Json json = Json::object();
    json["requestID"] = requestID;
    json["operation"] = operation.toJson();
    return json;
}

FileRequest FileRequest::fromJson(const Json& value) {
    JsonReader reader(value);
    return FileRequest{reader.integer<std::uint32_t>("requestID"), FileOperation::fromJson(reader.require("operation"))};
}

Bytes FileRequest::encoded() const { return JsonCodec::encode(toJson()); }

FileRequest FileRequest::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
