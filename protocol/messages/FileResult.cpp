#include "protocol/messages/FileResult.hpp"

#include <array>

namespace quillmoor {
namespace {

using Result = FileResult;

// In the order of the variant's alternatives.
constexpr std::array<std::string_view, 6> resultCaseNames{"locations", "entries", "entry", "done", "ready", "failed"};

template <class T>
Json list(const std::vector<T>& items) {
    Json json = Json::array();
    for (const T& item : items) json.push_back(item.toJson());
    return json;
}

template <class T>
std::vector<T> listOf(const JsonReader& reader) {
    std::vector<T> items;
    for (const Json& item : reader.array("_0")) items.push_back(T::fromJson(item));
    return items;
}

Json unlabelled(Json value) { return Json{{"_0", std::move(value)}}; }

Json values(const Result::Locations& r) { return unlabelled(list(r.locations)); }
Json values(const Result::Entries& r) { return unlabelled(list(r.entries)); }
Json values(const Result::Entry& r) { return unlabelled(r.entry.toJson()); }
Json values(const Result::Done&) { return Json::object(); }
Json values(const Result::Ready& r) { return Json{{"offset", r.offset}}; }
Json values(const Result::Failed& r) { return unlabelled(r.error.toJson()); }

Result::Value decodeResultCase(std::string_view name, const JsonReader& r) {
    if (name == "locations") return Result::Locations{listOf<FileLocation>(r)};
    if (name == "entries") return Result::Entries{listOf<FileEntry>(r)};
    if (name == "entry") return Result::Entry{FileEntry::fromJson(r.object("_0"))};
    if (name == "done") return Result::Done{};
    if (name == "ready") return Result::Ready{r.integer<std::uint64_t>("offset")};
    return Result::Failed{FileError::fromJson(r.object("_0"))};
}

} // namespace

std::string_view FileResult::name() const { return resultCaseNames[value.index()]; }

Json FileResult::toJson() const {
    return JsonCodec::caseObject(name(), std::visit([](const auto& r) { return values(r); }, value));
}

FileResult FileResult::fromJson(const Json& json) {
    auto [name, caseValues] = JsonReader::caseOf(json, {"locations", "entries", "entry", "done", "ready", "failed"});
    return FileResult(decodeResultCase(name, JsonReader(caseValues)));
}

} // namespace quillmoor
