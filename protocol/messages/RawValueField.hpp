#pragma once

// Reading an enumeration that travels as its raw string: a value outside the known raw strings fails the
// decode the same way for every message.

#include "protocol/wire/Json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The case whose raw string, in a table ordered like the enumeration's cases, is `raw`.
template <class E, std::size_t N>
std::optional<E> caseNamed(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

template <class E>
E rawValueField(const JsonReader& reader, std::string_view key, std::string_view typeName,
                std::optional<E> (*fromRaw)(std::string_view)) {
    const std::string raw = reader.string(key);
    if (auto value = fromRaw(raw)) return *value;
    throw JsonDecodeError("Cannot initialize " + std::string(typeName) + " from invalid String value " + raw);
}

} // namespace quillmoor
