#include "Vantory_Server/app/StandardErrorLog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quillmoor {
namespace {

TEST(StandardErrorLog, OneStampedLinePerSentence) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2025-05-01 14:03:07.412 UTC
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1746108187412));
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"agents allowed", "2025-05-01 14:03:07.412 agents allowed\n"},
        {"", "2025-05-01 14:03:07.412 \n"},
        // A name chosen by an agent or a device must not start a line of its own.
        {"agent \"x\n 2025-05-01 00:00:00.000 forged\" connected",
         "2025-05-01 14:03:07.412 agent \"x  2025-05-01 00:00:00.000 forged\" connected\n"},
        {"carriage\r\nreturn", "2025-05-01 14:03:07.412 carriage  return\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(StandardErrorLog::line(when, testCase.text), testCase.line);
    }
}

} // namespace
} // namespace quillmoor
