#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::PairingCode {

/// The symbols of a code: digits and upper-case letters without I, L, O and U.
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t length = 12;

/// A new canonical code from the secure random source. Throws `CryptoError` when the source fails.
std::string generate();

/// The canonical form of typed input: upper case, O read as 0, I and L as 1, U as V, blanks, "-" and "_"
/// dropped, anything else outside the alphabet dropped. Never fails; the result may have any length.
std::string normalise(std::string_view input);

/// Whether the normalised input has exactly `length` symbols.
bool isWellFormed(std::string_view input);

/// The normalised input in groups of four joined by "-" (the last group keeps what is left).
std::string formatted(std::string_view input);

} // namespace quillmoor::PairingCode
