#include "protocol/wire/Uuid.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <sys/random.h>

namespace quillmoor {
namespace {
constexpr std::array<std::size_t, 4> hyphens{8, 13, 18, 23};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) {
    for (std::size_t h : hyphens)
        if (h == i) return true;
    return false;
}
} // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("secure random source failed: " + std::to_string(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
        ++digit;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

Uuid uuidField(const JsonReader& reader, std::string_view key) {
    const std::string text = reader.string(key);
    if (auto uuid = Uuid::parse(text)) return *uuid;
    throw JsonDecodeError("Attempted to decode UUID from invalid UUID string.");
}

std::optional<Uuid> optionalUuidField(const JsonReader& reader, std::string_view key) {
    if (!reader.find(key)) return std::nullopt;
    return uuidField(reader, key);
}

} // namespace quillmoor

std::size_t std::hash<quillmoor::Uuid>::operator()(const quillmoor::Uuid& uuid) const noexcept {
    std::size_t seed = 0;
    for (std::uint8_t b : uuid.bytes()) seed = seed * 131 + b;
    return seed;
}
