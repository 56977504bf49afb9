#pragma once

#include "testing/Patience.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillmoor::testing {

/// Polls `predicate` until it holds or `limit` passes; for conditions no callback announces. It looks again
/// after a millisecond at first, backing off to every 20 ms, so that a predicate that runs a command does not
/// load the machine. Returns whether it held.
template <class Predicate>
[[nodiscard]] bool eventually(Predicate predicate, std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace quillmoor::testing
