#pragma once

#include "testing/Recorder.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

/// A test client that reads its keys as a busy application does: its window has the keyboard focus, it
/// handles its events late (after every `stallEvery`-th key press it stalls for `stall`), and it reads a key's
/// keysym from the server's key map only when it handles the key's event, as toolkits do. It also counts the
/// changes of the key map it hears of.
class LaggingKeyReader {
public:
    LaggingKeyReader(const std::string& displayName, int width, int height, int stallEvery,
                     std::chrono::milliseconds stall);
    ~LaggingKeyReader();
    LaggingKeyReader(const LaggingKeyReader&) = delete;
    LaggingKeyReader& operator=(const LaggingKeyReader&) = delete;

    /// The keysyms of the first `count` key presses handled (Shift not counted), waiting at most `limit` for
    /// them; fewer, and the test fails, when they do not come.
    std::vector<std::uint32_t> presses(std::size_t count, std::chrono::seconds limit);
    /// Changes of the keyboard's key map made so far, once this client has handled every event before now (the
    /// test fails when it does not catch up).
    int keyMapChanges();

private:
    void handleEvents();
    std::uint32_t keysymNow(std::uint8_t keycode);

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    int stallEvery_;
    std::chrono::milliseconds stall_;
    std::atomic<bool> stopping_{false};

    Recorder<std::uint32_t> presses_;
    std::atomic<int> keyMapChanges_ = 0;
    /// Touched only by the thread that asks for the key map changes.
    std::uint32_t markersSent_ = 0;
    Recorder<std::uint32_t> markersHandled_;
    std::thread thread_;
};

} // namespace quillmoor::testing
