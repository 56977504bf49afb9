#pragma once

#include <string>

namespace quillmoor {

/// The server's state as the user sees it.
struct HostStatus {
    enum class Kind { failed, stopped, starting, running };

    Kind kind = Kind::stopped;
    /// Why it failed, shown to the user; empty in every other state.
    std::string text;

    static HostStatus failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static HostStatus stopped() { return {Kind::stopped, {}}; }
    static HostStatus starting() { return {Kind::starting, {}}; }
    static HostStatus running() { return {Kind::running, {}}; }

    bool operator==(const HostStatus&) const = default;
};

} // namespace quillmoor
