#pragma once

// What a shell command writes on its standard output (the X tools the tests ask: xrandr, xmodmap, xkbcomp).

#include <array>
#include <cstdio>
#include <string>

namespace quillmoor::testing {

inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
        ::pclose(pipe);
    }
    return output;
}

} // namespace quillmoor::testing
