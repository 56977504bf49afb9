#include "protocol/messages/FileResponse.hpp"

namespace quillmoor {

Json FileResponse::toJson() const {
    Json json = Json::object();
    json["requestID"] = requestID;
    json["result"] = result.toJson();
    return json;
}

FileResponse FileResponse::fromJson(const Json& value) {
    JsonReader reader(value);
    return FileResponse{reader.integer<std::uint32_t>("requestID"), FileResult::fromJson(reader.require("result"))};
}

Bytes FileResponse::encoded() const { return JsonCodec::encode(toJson()); }

FileResponse FileResponse::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
