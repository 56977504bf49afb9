#pragma once

// The benchmarks' command lines: flags, some of them followed by a value.

#include <functional>
#include <stdexcept>
#include <string>

namespace quillmoor::bench {

/// Reads a flag's value, the argument after it.
using FlagValue = std::function<std::string()>;

/// Hands each flag to `take`, which answers whether it knows the flag; an unknown flag or a missing value is
/// refused with a line that names it.
inline void readFlags(int argc, char** argv, const std::function<bool(const std::string&, const FlagValue&)>& take) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const FlagValue value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
            return argv[++i];
        };
        if (!take(flag, value)) throw std::invalid_argument("unknown argument " + flag);
    }
}

} // namespace quillmoor::bench
