// Programs a test starts, from a test process whose other threads go on meanwhile.

#include "testing/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace quillmoor::testing {
namespace {

using namespace std::chrono_literals;

// Another thread of the test changes the environment all along (as a library's thread may): every program
// started meanwhile runs, and sees the environment it was given. The variables exist before that thread starts:
// adding one moves the C library's array of them, which no reader of the environment can survive while it walks
// it, so the other thread only changes values, as a library changing its own setting does.
TEST(ChildProcessTest, StartsWhileAnotherThreadChangesTheEnvironment) {
    ::setenv("QUILLMOOR_UNSET", "set", 1);
    ::setenv("QUILLMOOR_CHANGING", "even", 1);
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int turn = 0; !done; ++turn) ::setenv("QUILLMOOR_CHANGING", turn % 2 ? "odd" : "even", 1);
    });
    ChildProcess::Options options;
    options.environment["QUILLMOOR_GIVEN"] = "given";
    options.unset = {"QUILLMOOR_UNSET"};
    for (int start = 0; start < 40; ++start) {
        ChildProcess child({"sh", "-c", "echo \"$QUILLMOOR_GIVEN ${QUILLMOOR_UNSET:-unset}\""}, options);
        EXPECT_TRUE(child.waitForLine("given unset", 30s)) << "start " << start << " never ran";
    }
    done = true;
    changer.join();
    ::unsetenv("QUILLMOOR_UNSET");
    ::unsetenv("QUILLMOOR_CHANGING");
}

} // namespace
} // namespace quillmoor::testing
