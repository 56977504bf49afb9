#pragma once

// Reading an enumeration that travels as its raw string: a value outside the known raw strings fails the
// decode the same way for every message.

#include "protocol/wire/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

template <class E>
E rawValueField(const JsonReader& reader, std::string_view key, std::string_view typeName,
                std::optional<E> (*fromRaw)(std::string_view)) {
    const std::string raw = reader.string(key);
    if (auto value = fromRaw(raw)) return *value;
    throw JsonDecodeError("Cannot initialize " + std::string(typeName) + " from invalid String value " + raw);
}

template <class E>
std::optional<E> optionalRawValueField(const JsonReader& reader, std::string_view key, std::string_view typeName,
                                       std::optional<E> (*fromRaw)(std::string_view)) {
    if (!reader.find(key)) return std::nullopt;
    return rawValueField(reader, key, typeName, fromRaw);
}

} // namespace quillmoor
