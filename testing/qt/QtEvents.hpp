#pragma once

// Waiting on the main thread of a Qt test program, which must keep serving its event loop (its windows, its
// clipboard, the model's queued work) while it waits.

#include "testing/Patience.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace quillmoor::testing {

/// Runs the event loop until `done` holds; false when it still does not after `limit`, far above the time any
/// hop takes.
[[nodiscard]] inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(patience)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// The result of `work`, run on another thread while this one keeps serving the event loop (`work` may wait on
/// something this thread answers, as the X clipboard's owner does).
template <class Work>
auto whileProcessing(Work work, std::chrono::milliseconds limit = std::chrono::milliseconds(patience)) {
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(processUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             limit));
    return result.get();
}

} // namespace quillmoor::testing
