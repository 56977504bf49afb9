#pragma once

// The shared conventions of every JSON payload and stored file: keys in declaration order, absent optionals
// left out, bytes as padded base64, dates as seconds since 2001, enums with payloads as one-key objects,
// integers strictly within their field's range. Readers accept keys in any order and ignore unknown ones.

#include "platform/base/Bytes.hpp"
#include "protocol/wire/Date.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillmoor {

using Json = nlohmann::ordered_json;

/// A JSON payload or stored file that does not decode; the description says why.
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace JsonCodec {

/// One line, no white space. Text that is not valid UTF-8 is written with U+FFFD instead of throwing.
Bytes encode(const Json& value);
std::string encodeText(const Json& value);

/// Parses one JSON object. Throws `JsonDecodeError` for text that is not JSON or not an object.
Json parseObject(ByteView bytes);
Json parseObject(std::string_view text);

std::string typeName(const Json& value);

/// Whole-number checks shared by every integer field: a number whose value is whole and within `T`'s range.
template <class T>
std::optional<T> integer(const Json& value) {
    static_assert(std::is_integral_v<T>);
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
        }
        return static_cast<T>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Bounds written as powers of two so they are exact in a double.
        const double lower = std::is_unsigned_v<T> ? 0.0 : -std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (!(v >= lower && v < upper) || std::trunc(v) != v) return std::nullopt;
        return static_cast<T>(v);
    }
    return std::nullopt;
}

/// The one-key object form of an enumeration whose cases carry values.
Json caseObject(std::string_view name, Json values = Json::object());

} // namespace JsonCodec

/// Reads the fields of one JSON object, throwing `JsonDecodeError` for a missing required key or a value of
/// the wrong type. A key that is present with null counts as absent for the optional readers.
class JsonReader {
public:
    /// Throws unless `value` is an object.
    explicit JsonReader(const Json& value);

    bool has(std::string_view key) const;
    /// The value under `key`, or nullptr when missing or null.
    const Json* find(std::string_view key) const;
    const Json& require(std::string_view key) const;

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    double number(std::string_view key) const;
    Bytes bytes(std::string_view key) const;
    std::optional<Bytes> optionalBytes(std::string_view key) const;
    Date date(std::string_view key) const;
    std::optional<Date> optionalDate(std::string_view key) const;
    const Json& object(std::string_view key) const;
    const Json& array(std::string_view key) const;
    const Json* optionalArray(std::string_view key) const;

    template <class T>
    T integer(std::string_view key) const {
        return checkedInteger<T>(key, require(key));
    }
    template <class T>
    std::optional<T> optionalInteger(std::string_view key) const {
        const Json* value = find(key);
        if (!value) return std::nullopt;
        return checkedInteger<T>(key, *value);
    }

    /// Reads a case object: exactly one of its keys must name one of `cases` (other keys are ignored), and
    /// its value must be an object. Returns the case name and its values.
    static std::pair<std::string, const Json&> caseOf(const Json& value, std::initializer_list<std::string_view> cases);

    [[noreturn]] static void typeMismatch(std::string_view key, std::string_view expected, const Json& found);

private:
    template <class T>
    static T checkedInteger(std::string_view key, const Json& value) {
        if (!value.is_number()) typeMismatch(key, "integer", value);
        if (auto v = JsonCodec::integer<T>(value)) return *v;
        throw JsonDecodeError("Parsed JSON number <" + value.dump() + "> does not fit in the field \"" +
                              std::string(key) + "\".");
    }

    const Json& object_;
};

} // namespace quillmoor
