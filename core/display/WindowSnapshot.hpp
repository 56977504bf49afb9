#pragma once

#include "platform/screen/DisplayList.hpp"
#include "platform/screen/WindowAccess.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace quillmoor {

/// Names one window across snapshots: its owning process and its position in that application's window list.
struct WindowIdentity {
    std::int32_t pid = 0;
    std::int64_t index = 0;
    bool operator==(const WindowIdentity&) const = default;
};

struct WindowSize {
    double width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

/// One other application's window as a snapshot saw it.
struct WindowSnapshot {
    WindowIdentity identity;
    /// "?" when the application has no name.
    std::string app;
    /// Empty when the window has none.
    std::string title;
    DisplayRect frame;
    /// The window, held for the later move.
    WindowElement element = 0;
};

} // namespace quillmoor

template <>
struct std::hash<quillmoor::WindowIdentity> {
    std::size_t operator()(const quillmoor::WindowIdentity& identity) const noexcept {
        const std::size_t first = std::hash<std::int32_t>{}(identity.pid);
        return first ^
               (std::hash<std::int64_t>{}(identity.index) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};
