#include "protocol/pairing/PairingCode.hpp"

#include "platform/crypto/SecureRandom.hpp"

namespace quillmoor::PairingCode {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

std::string generate() {
    const Bytes random = SecureRandom::bytes(length);
    std::string code;
    code.reserve(length);
    // 256 is a multiple of 32, so every symbol is equally likely.
    for (std::uint8_t byte : random) code += alphabet[byte % alphabet.size()];
    return code;
}

std::string normalise(std::string_view input) {
    std::string code;
    // Bytes of multi-byte UTF-8 sequences are all above 0x7F, so they are never alphabet symbols and drop out.
    for (char raw : input) {
        const char c = upper(raw);
        switch (c) {
        case 'O': code += '0'; break;
        case 'I':
        case 'L': code += '1'; break;
        case 'U': code += 'V'; break;
        default:
            if (alphabet.find(c) != std::string_view::npos) code += c;
        }
    }
    return code;
}

bool isWellFormed(std::string_view input) { return normalise(input).size() == length; }

std::string formatted(std::string_view input) {
    const std::string code = normalise(input);
    std::string text;
    for (std::size_t at = 0; at < code.size(); at += 4) {
        if (at > 0) text += '-';
        text += code.substr(at, 4);
    }
    return text;
}

} // namespace quillmoor::PairingCode
