#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace quillmoor::testing {

/// Another X client that copies: it owns the CLIPBOARD selection on a connection of its own and answers
/// requests for its targets (and TARGETS) from a thread, until it goes or another client takes the selection.
/// Unlike xclip it can offer several targets at once, as real programs do.
class XcbSelectionOwner {
public:
    /// `targets`: target name to data. Throws std::runtime_error when the display cannot be opened.
    XcbSelectionOwner(const std::string& display, std::map<std::string, std::string> targets);
    ~XcbSelectionOwner();
    XcbSelectionOwner(const XcbSelectionOwner&) = delete;
    XcbSelectionOwner& operator=(const XcbSelectionOwner&) = delete;

private:
    void serve();
    std::uint32_t atom(const std::string& name);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::map<std::uint32_t, std::string> data_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quillmoor::testing
