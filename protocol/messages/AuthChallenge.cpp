#include "protocol/messages/AuthChallenge.hpp"

#include "protocol/wire/Base64.hpp"
#include "protocol/wire/Json.hpp"

namespace quillmoor {

Bytes AuthChallenge::encoded() const {
    Json json = Json::object();
    json["nonce"] = Base64::encode(nonce);
    json["pairingOffered"] = pairingOffered;
    json["hostFingerprint"] = hostFingerprint;
    if (hostPairingProof) json["hostPairingProof"] = Base64::encode(*hostPairingProof);
    return JsonCodec::encode(json);
}

AuthChallenge AuthChallenge::decode(ByteView payload) {
    const Json json = JsonCodec::parseObject(payload);
    JsonReader reader(json);
    AuthChallenge challenge;
    challenge.nonce = reader.bytes("nonce");
    challenge.pairingOffered = reader.boolean("pairingOffered");
    challenge.hostFingerprint = reader.string("hostFingerprint");
    challenge.hostPairingProof = reader.optionalBytes("hostPairingProof");
    return challenge;
}

} // namespace quillmoor
