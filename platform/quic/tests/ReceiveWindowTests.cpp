#include "platform/quic/ReceiveWindow.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t floor = 100;
constexpr std::uint64_t ceiling = 10'000;

// The sender's limit as a reader takes bytes at given moments: it follows what the reader took over the last
// half second, between the floor and the ceiling, and never moves back.
TEST(ReceiveWindow, FollowsWhatTheReaderTookOverItsSpan) {
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t took;
        std::uint64_t window;
        std::uint64_t limit;
    };
    const std::vector<Step> steps{
        {0ms, 50, floor, 150},          // less than the floor: the floor
        {100ms, 400, 450, 900},         // a reader that keeps up widens it
        {200ms, 600, 1050, 2100},
        {1000ms, 10, floor, 2100},      // the burst is past: the floor again, and the limit stays where it was
        {1100ms, 10, floor, 2100},
        {1200ms, 20'000, ceiling, 31'070}, // never past the ceiling
    };
    ReceiveWindow window(floor, ceiling, 500ms);
    EXPECT_EQ(window.limit(), floor) << "what the sender may send before the reader takes anything";
    const auto start = ReceiveWindow::Clock::now();
    std::uint64_t before = window.limit();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        const std::uint64_t moved = window.took(step.took, start + step.at);
        EXPECT_EQ(window.size(), step.window);
        EXPECT_EQ(window.limit(), step.limit);
        EXPECT_EQ(moved, step.limit - before);
        before = window.limit();
    }
}

} // namespace
} // namespace quillmoor
