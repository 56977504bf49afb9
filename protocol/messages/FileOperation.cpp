#include "protocol/messages/FileOperation.hpp"

#include "protocol/messages/DateField.hpp"

#include <array>

namespace quillmoor {
namespace {

using Op = FileOperation;

// In the order of the variant's alternatives.
constexpr std::array<std::string_view, 10> operationCaseNames{"locations", "list",    "stat",      "makeFolder", "move",
                                                     "trash",     "enumerate", "read",    "write",      "setSpeedLimit"};

Json pathValues(const std::string& path) { return Json{{"path", path}}; }

Json values(const Op::Locations&) { return Json::object(); }
Json values(const Op::List& op) { return pathValues(op.path); }
Json values(const Op::Stat& op) { return pathValues(op.path); }
Json values(const Op::MakeFolder& op) { return pathValues(op.path); }
Json values(const Op::Trash& op) { return pathValues(op.path); }
Json values(const Op::Enumerate& op) { return pathValues(op.path); }

Json values(const Op::Move& op) {
    Json json = Json::object();
    json["from"] = op.from;
    json["to"] = op.to;
    return json;
}

Json values(const Op::Read& op) {
    Json json = Json::object();
    json["path"] = op.path;
    json["streamID"] = op.streamID;
    json["offset"] = op.offset;
    return json;
}

Json values(const Op::Write& op) {
    Json json = Json::object();
    json["path"] = op.path;
    json["streamID"] = op.streamID;
    json["size"] = op.size;
    if (op.modified) json["modified"] = dateValue(*op.modified);
    if (op.permissions) json["permissions"] = *op.permissions;
    json["replace"] = op.replace;
    json["resume"] = op.resume;
    return json;
}

Json values(const Op::SetSpeedLimit& op) {
    Json json = Json::object();
    if (op.bytesPerSecond) json["bytesPerSecond"] = *op.bytesPerSecond;
    return json;
}

Op::Value decodeOperationCase(std::string_view name, const JsonReader& r) {
    if (name == "locations") return Op::Locations{};
    if (name == "list") return Op::List{r.string("path")};
    if (name == "stat") return Op::Stat{r.string("path")};
    if (name == "makeFolder") return Op::MakeFolder{r.string("path")};
    if (name == "move") return Op::Move{r.string("from"), r.string("to")};
    if (name == "trash") return Op::Trash{r.string("path")};
    if (name == "enumerate") return Op::Enumerate{r.string("path")};
    if (name == "read") return Op::Read{r.string("path"), r.integer<std::uint32_t>("streamID"), r.integer<std::uint64_t>("offset")};
    if (name == "write")
        return Op::Write{r.string("path"),
                         r.integer<std::uint32_t>("streamID"),
                         r.integer<std::uint64_t>("size"),
                         r.optionalDate("modified"),
                         r.optionalInteger<std::int64_t>("permissions"),
                         r.boolean("replace"),
                         r.boolean("resume")};
    return Op::SetSpeedLimit{r.optionalInteger<std::int64_t>("bytesPerSecond")};
}

} // namespace

std::string_view FileOperation::name() const { return operationCaseNames[value.index()]; }

Json FileOperation::toJson() const {
    return JsonCodec::caseObject(name(), std::visit([](const auto& op) { return values(op); }, value));
}

FileOperation FileOperation::fromJson(const Json& json) {
    auto [name, caseValues] = JsonReader::caseOf(json, {"locations", "list", "stat", "makeFolder", "move", "trash",
                                                        "enumerate", "read", "write", "setSpeedLimit"});
    return FileOperation(decodeOperationCase(name, JsonReader(caseValues)));
}

} // namespace quillmoor
