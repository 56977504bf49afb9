#pragma once

#include "protocol/messages/InputEvent.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmoor {

/// A key or shortcut as agents write it ("cmd+shift+t"): modifier bits and a USB HID keyboard usage (page 7).
struct KeyCombo {
    InputEvent::Modifiers modifiers;
    std::uint16_t usage = 0;

    /// Why a text names no key combination; the description is shown to the agent.
    class ParseError : public std::runtime_error {
    public:
        enum class Kind { unknownKey, empty, noKey };
        static ParseError unknownKey(const std::string& piece);
        static ParseError empty();
        static ParseError noKey();

        Kind kind() const { return kind_; }
        /// The offending piece for `unknownKey`, lower-cased and trimmed; empty otherwise.
        const std::string& piece() const { return piece_; }

    private:
        ParseError(Kind kind, std::string piece, const std::string& description);
        Kind kind_;
        std::string piece_;
    };

    /// Throws `ParseError`: the first failure met, in the order of the parsing steps.
    static KeyCombo parse(std::string_view text);

    /// The modifier bit of a modifier name ("cmd", "alt", ...); the name must already be lower-case.
    static std::optional<std::uint16_t> modifierNamed(std::string_view name);

    /// The modifiers written in the fixed order ctrl, option, shift, cmd joined by "+"; other bits add nothing.
    static std::string modifierText(InputEvent::Modifiers modifiers);

    /// The combination written as text: "shift+cmd+t", "ctrl+option+right", "0x64".
    std::string description() const;

    bool operator==(const KeyCombo&) const = default;
};

} // namespace quillmoor
