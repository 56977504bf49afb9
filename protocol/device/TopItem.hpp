#pragma once

#include <string>

namespace quillmoor {

/// One top-level source of a job that planning decided to copy.
struct TopItem {
    /// Its position in the job's sources.
    int index = 0;
    /// The local file path for copies to the Mac, the Mac path for copies from it.
    std::string source;
    bool isFolder = false;

    bool operator==(const TopItem&) const = default;
};

} // namespace quillmoor
