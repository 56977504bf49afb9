#include "core/agents/AgentCredential.hpp"

#include "protocol/wire/Base64.hpp"

namespace quillmoor {

Json AgentCredential::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["tokenHash"] = Base64::encode(tokenHash);
    json["createdAt"] = createdAt.secondsSinceReference;
    if (lastUsed) json["lastUsed"] = lastUsed->secondsSinceReference;
    return json;
}

AgentCredential AgentCredential::fromJson(const Json& json) {
    const JsonReader reader(json);
    return AgentCredential{reader.string("id"), reader.string("name"), reader.bytes("tokenHash"),
                           reader.date("createdAt"), reader.optionalDate("lastUsed")};
}

} // namespace quillmoor
