#include "protocol/messages/AuthResult.hpp"

#include "protocol/wire/Base64.hpp"
#include "protocol/wire/Json.hpp"

namespace quillmoor {

Bytes AuthResult::encoded() const {
    Json json = Json::object();
    json["accepted"] = accepted;
    if (reason) json["reason"] = *reason;
    if (issuedClientID) json["issuedClientID"] = Base64::encode(*issuedClientID);
    if (issuedKey) json["issuedKey"] = Base64::encode(*issuedKey);
    return JsonCodec::encode(json);
}

AuthResult AuthResult::decode(ByteView payload) {
    const Json json = JsonCodec::parseObject(payload);
    JsonReader reader(json);
    AuthResult result;
    result.accepted = reader.boolean("accepted");
    result.reason = reader.optionalString("reason");
    result.issuedClientID = reader.optionalBytes("issuedClientID");
    result.issuedKey = reader.optionalBytes("issuedKey");
    return result;
}

} // namespace quillmoor
