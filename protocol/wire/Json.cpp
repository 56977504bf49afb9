#include "protocol/wire/Json.hpp"

#include "protocol/wire/Base64.hpp"

namespace quillmoor {

namespace JsonCodec {

std::string encodeText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Bytes encode(const Json& value) { return bytesOf(encodeText(value)); }

Json parseObject(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) throw JsonDecodeError("The given data was not valid JSON.");
    if (!value.is_object()) throw JsonDecodeError("Expected to decode an object but found " + typeName(value) + " instead.");
    return value;
}

Json parseObject(ByteView bytes) {
    return parseObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string typeName(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_array()) return "an array";
    return "an object";
}

Json caseObject(std::string_view name, Json values) {
    Json object = Json::object();
    object[std::string(name)] = std::move(values);
    return object;
}

} // namespace JsonCodec

JsonReader::JsonReader(const Json& value) : object_(value) {
    if (!value.is_object()) typeMismatch("", "an object", value);
}

bool JsonReader::has(std::string_view key) const { return object_.contains(key); }

const Json* JsonReader::find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& JsonReader::require(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end()) throw JsonDecodeError("No value associated with key \"" + std::string(key) + "\".");
    if (it->is_null())
        throw JsonDecodeError("Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    return *it;
}

void JsonReader::typeMismatch(std::string_view key, std::string_view expected, const Json& found) {
    std::string where = key.empty() ? "" : " for key \"" + std::string(key) + "\"";
    throw JsonDecodeError("Expected to decode " + std::string(expected) + where + " but found " +
                          JsonCodec::typeName(found) + " instead.");
}

std::string JsonReader::string(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_string()) typeMismatch(key, "a string", value);
    return value.get<std::string>();
}

std::optional<std::string> JsonReader::optionalString(std::string_view key) const {
    if (!find(key)) return std::nullopt;
    return string(key);
}

bool JsonReader::boolean(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_boolean()) typeMismatch(key, "a boolean", value);
    return value.get<bool>();
}

std::optional<bool> JsonReader::optionalBoolean(std::string_view key) const {
    if (!find(key)) return std::nullopt;
    return boolean(key);
}

double JsonReader::number(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_number()) typeMismatch(key, "a number", value);
    return value.get<double>();
}

Bytes JsonReader::bytes(std::string_view key) const {
    auto decoded = Base64::decode(string(key));
    if (!decoded) throw JsonDecodeError("Encountered Data is not valid Base64 for key \"" + std::string(key) + "\".");
    return std::move(*decoded);
}

std::optional<Bytes> JsonReader::optionalBytes(std::string_view key) const {
    if (!find(key)) return std::nullopt;
    return bytes(key);
}

Date JsonReader::date(std::string_view key) const { return Date{number(key)}; }

std::optional<Date> JsonReader::optionalDate(std::string_view key) const {
    if (!find(key)) return std::nullopt;
    return date(key);
}

const Json& JsonReader::object(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_object()) typeMismatch(key, "an object", value);
    return value;
}

const Json& JsonReader::array(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_array()) typeMismatch(key, "an array", value);
    return value;
}

const Json* JsonReader::optionalArray(std::string_view key) const {
    if (!find(key)) return nullptr;
    return &array(key);
}

std::pair<std::string, const Json&> JsonReader::caseOf(const Json& value,
                                                       std::initializer_list<std::string_view> cases) {
    if (!value.is_object()) typeMismatch("", "an object", value);
    const Json* found = nullptr;
    std::string name;
    int matches = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::string_view c : cases) {
            if (it.key() == c) {
                ++matches;
                found = &it.value();
                name = it.key();
            }
        }
    }
    if (matches != 1) throw JsonDecodeError("Invalid number of keys found, expected one.");
    if (!found->is_object()) typeMismatch(name, "an object", *found);
    return {name, *found};
}

} // namespace quillmoor
