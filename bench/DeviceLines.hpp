#pragma once

// What a benchmark's device process tells the benchmark: one line at a time on its standard output, the last of
// a failed run being "failed <reason>".

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace quillmoor::bench {

/// Writes `line` at once, so that the benchmark reads it while the process goes on.
inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

/// Runs a device process's `body`: 0 when it returns, 1 when it throws, after saying "failed <reason>".
inline int sayingFailures(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const std::exception& error) {
        say(std::string("failed ") + error.what());
        return 1;
    }
}

} // namespace quillmoor::bench
