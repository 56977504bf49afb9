#include "protocol/messages/DisplayGeometry.hpp"

namespace quillmoor {
namespace {
std::optional<std::int64_t> product(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}
} // namespace

std::optional<std::int64_t> DisplayGeometry::pixelWidth() const { return product(pointWidth, scale); }
std::optional<std::int64_t> DisplayGeometry::pixelHeight() const { return product(pointHeight, scale); }

Json DisplayGeometry::toJson() const {
    Json json = Json::object();
    json["pointWidth"] = pointWidth;
    json["pointHeight"] = pointHeight;
    json["scale"] = scale;
    json["refreshHz"] = refreshHz;
    return json;
}

DisplayGeometry DisplayGeometry::fromJson(const Json& value) {
    JsonReader reader(value);
    return DisplayGeometry{reader.integer<std::int64_t>("pointWidth"), reader.integer<std::int64_t>("pointHeight"),
                           reader.integer<std::int64_t>("scale"), reader.integer<std::int64_t>("refreshHz")};
}

Bytes DisplayGeometry::encoded() const { return JsonCodec::encode(toJson()); }

DisplayGeometry DisplayGeometry::decode(ByteView payload) { return fromJson(JsonCodec::parseObject(payload)); }

} // namespace quillmoor
