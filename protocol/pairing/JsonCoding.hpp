#pragma once

#include "protocol/wire/Json.hpp"

#include <map>
#include <string>
#include <vector>

namespace quillmoor {

/// How a stored value becomes JSON and back. A type codes itself with `toJson()` and a static
/// `fromJson(const Json&)` (which throws `JsonDecodeError`); lists and string-keyed dictionaries of such types
/// code as arrays and objects.
template <class Value>
struct JsonCoding {
    static Json encode(const Value& value) { return value.toJson(); }
    static Value decode(const Json& json) { return Value::fromJson(json); }
};

template <>
struct JsonCoding<Json> {
    static Json encode(const Json& value) { return value; }
    static Json decode(const Json& json) { return json; }
};

template <class Element>
struct JsonCoding<std::vector<Element>> {
    static Json encode(const std::vector<Element>& values) {
        Json array = Json::array();
        for (const auto& value : values) array.push_back(JsonCoding<Element>::encode(value));
        return array;
    }
    static std::vector<Element> decode(const Json& json) {
        if (!json.is_array()) JsonReader::typeMismatch("", "an array", json);
        std::vector<Element> values;
        for (const auto& element : json) values.push_back(JsonCoding<Element>::decode(element));
        return values;
    }
};

template <class Element>
struct JsonCoding<std::map<std::string, Element>> {
    static Json encode(const std::map<std::string, Element>& values) {
        Json object = Json::object();
        for (const auto& [key, value] : values) object[key] = JsonCoding<Element>::encode(value);
        return object;
    }
    static std::map<std::string, Element> decode(const Json& json) {
        if (!json.is_object()) JsonReader::typeMismatch("", "an object", json);
        std::map<std::string, Element> values;
        for (const auto& [key, value] : json.items()) values.emplace(key, JsonCoding<Element>::decode(value));
        return values;
    }
};

} // namespace quillmoor
