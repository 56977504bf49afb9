#include "testing/RunCommand.hpp"

#include <array>
#include <cstdio>

namespace quillmoor::testing {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 65536> buffer;
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
        result.output.append(buffer.data(), got);
    result.status = ::pclose(pipe);
    return result;
}

} // namespace quillmoor::testing
