#include "core/display/DisplayHelperHandshake.hpp"

#include "protocol/wire/Json.hpp"

namespace quillmoor {

std::string DisplayHelperHandshake::encoded() const {
    Json json = Json::object();
    json["ok"] = ok;
    if (displayID) json["displayID"] = *displayID;
    if (grantedScale) json["grantedScale"] = *grantedScale;
    if (pointWidth) json["pointWidth"] = *pointWidth;
    if (pointHeight) json["pointHeight"] = *pointHeight;
    if (error) json["error"] = *error;
    return JsonCodec::encodeText(json);
}

DisplayHelperHandshake DisplayHelperHandshake::decode(std::string_view line) {
    const Json json = JsonCodec::parseObject(line);
    const JsonReader reader(json);
    DisplayHelperHandshake handshake;
    handshake.ok = reader.boolean("ok");
    handshake.displayID = reader.optionalInteger<std::uint32_t>("displayID");
    handshake.grantedScale = reader.optionalInteger<std::int64_t>("grantedScale");
    handshake.pointWidth = reader.optionalInteger<std::int64_t>("pointWidth");
    handshake.pointHeight = reader.optionalInteger<std::int64_t>("pointHeight");
    handshake.error = reader.optionalString("error");
    return handshake;
}

DisplayHelperHandshake DisplayHelperHandshake::failure(std::string reason) {
    return {false, 0, 1, 0, 0, std::move(reason)};
}

} // namespace quillmoor
