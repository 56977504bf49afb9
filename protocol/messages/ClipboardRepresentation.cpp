#include "protocol/messages/ClipboardRepresentation.hpp"

#include "protocol/wire/Base64.hpp"

namespace quillmoor {

Json ClipboardRepresentation::toJson() const {
    Json json = Json::object();
    json["type"] = type;
    if (size) json["size"] = *size;
    if (inlineData) json["inline"] = Base64::encode(*inlineData);
    return json;
}

ClipboardRepresentation ClipboardRepresentation::fromJson(const Json& value) {
    JsonReader reader(value);
    return ClipboardRepresentation{reader.string("type"), reader.optionalInteger<std::int64_t>("size"),
                                   reader.optionalBytes("inline")};
}

} // namespace quillmoor
