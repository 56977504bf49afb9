#include "protocol/messages/AuthResponse.hpp"

#include "protocol/wire/Base64.hpp"
#include "protocol/wire/Json.hpp"

namespace quillmoor {

std::string_view rawValue(AuthResponse::Mode mode) { return mode == AuthResponse::Mode::pair ? "pair" : "resume"; }

std::optional<AuthResponse::Mode> authModeFromRaw(std::string_view raw) {
    if (raw == "pair") return AuthResponse::Mode::pair;
    if (raw == "resume") return AuthResponse::Mode::resume;
    return std::nullopt;
}

AuthResponse::AuthResponse(Mode mode, std::optional<Bytes> clientID, std::string clientName, Bytes proof,
                           std::optional<SessionPurpose> purpose)
    : mode(mode), clientID(std::move(clientID)), clientName(std::move(clientName)), proof(std::move(proof)) {
    if (purpose) purposeName = std::string(rawValue(*purpose));
}

std::optional<SessionPurpose> AuthResponse::purpose() const {
    if (!purposeName) return SessionPurpose::display;
    return sessionPurposeFromRaw(*purposeName);
}

Bytes AuthResponse::encoded() const {
    Json json = Json::object();
    json["mode"] = rawValue(mode);
    if (clientID) json["clientID"] = Base64::encode(*clientID);
    json["clientName"] = clientName;
    json["proof"] = Base64::encode(proof);
    if (purposeName) json["purpose"] = *purposeName;
    return JsonCodec::encode(json);
}

AuthResponse AuthResponse::decode(ByteView payload) {
    const Json json = JsonCodec::parseObject(payload);
    JsonReader reader(json);
    AuthResponse response;
    const std::string mode = reader.string("mode");
    const auto parsed = authModeFromRaw(mode);
    if (!parsed)
        throw JsonDecodeError("Cannot initialize Mode from invalid String value " + mode);
    response.mode = *parsed;
    response.clientID = reader.optionalBytes("clientID");
    response.clientName = reader.string("clientName");
    response.proof = reader.bytes("proof");
    response.purposeName = reader.optionalString("purpose");
    return response;
}

} // namespace quillmoor
