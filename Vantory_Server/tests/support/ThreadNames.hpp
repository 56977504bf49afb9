#pragma once

// The threads of this test process, by the names they gave themselves.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quillmoor::testing {

/// How many threads of this process carry `name` now.
inline int threadsNamed(const std::string& name) {
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        std::string comm;
        std::ifstream file(task->path() / "comm");
        if (std::getline(file, comm) && comm == name) ++count;
    }
    return count;
}

} // namespace quillmoor::testing
