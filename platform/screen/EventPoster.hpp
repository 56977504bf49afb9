#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillmoor {

/// Pointer event types, numbered as the Mac's event system numbers them, so that the injector's rules read
/// the same on every platform. A poster that has no drag events moves the pointer for the dragged types.
enum class MouseEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

/// Mouse-button numbers: 0 left, 1 right, 2 centre.
enum class MouseButtonNumber : std::uint32_t { left = 0, right = 1, center = 2 };

/// The modifier flags an event carries.
namespace EventFlags {
inline constexpr std::uint64_t alphaShift = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
} // namespace EventFlags

/// A pointer event at a position in global display coordinates.
struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    MouseButtonNumber button = MouseButtonNumber::left;
    double x = 0, y = 0;
    /// The click count of a press or release; none when the event does not set it.
    std::optional<std::int64_t> clickState;
    std::uint64_t flags = 0;
    bool operator==(const MouseEvent&) const = default;
};

/// A scroll in pixels that acts wherever the pointer is. Positive deltas scroll up and left.
struct ScrollEvent {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    std::uint64_t flags = 0;
    bool operator==(const ScrollEvent&) const = default;
};

/// A key going down or up, named by its Mac virtual key code. With `text` (the code points of one
/// user-perceived character) the event types that text whatever key the code names.
struct KeyEvent {
    /// What a key code names: the key at that place of the keyboard, which types whatever the layout puts on it
    /// (a device's key), or the key that types what the key at that place types on a US keyboard (an agent's).
    enum class Meaning : std::uint8_t { place, symbol };

    std::uint16_t virtualKey = 0;
    bool down = true;
    std::u32string text;
    std::uint64_t flags = 0;
    Meaning meaning = Meaning::symbol;
    bool operator==(const KeyEvent&) const = default;
};

/// Posts synthetic input to the window system as if it came from the local devices. Posting never fails
/// loudly: an event the window system cannot take is skipped, and only a key event tells that it was.
/// Safe to call from any thread.
class EventPoster {
public:
    virtual ~EventPoster() = default;
    virtual void post(const MouseEvent& event) = 0;
    virtual void post(const ScrollEvent& event) = 0;
    /// False when the event could not be posted as asked, and nothing of it was: no key types its text, its key
    /// has no place, or no key can carry one of its modifiers.
    virtual bool post(const KeyEvent& event) = 0;
    /// Those of the modifier `flags` that no key can carry now, so that a key event asking for them is refused.
    virtual std::uint64_t modifiersWithoutKeys(std::uint64_t flags) = 0;
    /// A text is about to be typed as these characters, in this order, before any of their key events: a
    /// poster that lends keys to characters can then lend them for many characters at once. `endText` follows
    /// the text's last event. Once `stop` is requested the text's key events wait for nothing (a spare key to
    /// come free): one that would have to wait fails at once.
    virtual void beginText(const std::vector<std::u32string>& characters, std::stop_token stop) = 0;
    virtual void endText() = 0;
    /// Whether this process may post input at all.
    virtual bool isPermitted() = 0;
    /// Returns once the window system has taken every event posted so far, so that whatever is read from it
    /// next (the pointer, a picture, an app's state) already sees them.
    virtual void waitUntilTaken() = 0;
};

} // namespace quillmoor
