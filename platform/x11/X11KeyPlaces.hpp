#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace quillmoor {

class X11Connection;

/// Where the keys of the X keyboard sit. XKB names each key by its place on a keyboard ("AD06", the sixth key of
/// the top letter row; "LFSH", the left Shift) whatever number the server gives it, so a key is found by its place
/// on servers that number their keys differently. The names are read again when the server says the keyboard or
/// its names changed. Without XKB no key has a place.
///
/// Not thread-safe: its owner serialises the calls.
class X11KeyPlaces {
public:
    explicit X11KeyPlaces(std::shared_ptr<X11Connection> connection);
    ~X11KeyPlaces();
    X11KeyPlaces(const X11KeyPlaces&) = delete;
    X11KeyPlaces& operator=(const X11KeyPlaces&) = delete;

    /// The key named `name` (at most four characters), or by one of the keyboard's aliases of it; none when no
    /// key is.
    std::optional<std::uint8_t> keyNamed(std::string_view name);

private:
    /// A key name of up to four characters as one number, as the server sends it.
    static std::uint32_t packed(const char* name, std::size_t length);
    void readNames();

    std::shared_ptr<X11Connection> connection_;
    bool hasXkb_ = false;
    std::uint64_t listener_ = 0;
    std::shared_ptr<std::atomic<bool>> stale_ = std::make_shared<std::atomic<bool>>(true);
    std::map<std::uint32_t, std::uint8_t> keys_;
};

} // namespace quillmoor
