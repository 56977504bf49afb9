#pragma once

#include "platform/base/Bytes.hpp"

#include <string_view>

namespace quillmoor::test {

/// Bytes from hex digits; spaces between them are ignored.
inline Bytes fromHex(std::string_view text) {
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        return static_cast<std::uint8_t>(c - 'A' + 10);
    };
    Bytes bytes;
    int pending = -1;
    for (char c : text) {
        if (c == ' ') continue;
        if (pending < 0) {
            pending = nibble(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | nibble(c)));
            pending = -1;
        }
    }
    return bytes;
}

} // namespace quillmoor::test
