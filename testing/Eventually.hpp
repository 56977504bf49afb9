#pragma once

#include "testing/Patience.hpp"

#include <chrono>
#include <thread>

namespace quillmoor::testing {

/// Polls `predicate` every millisecond until it holds or `limit` passes; for conditions no callback announces.
/// Returns whether it held.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quillmoor::testing
