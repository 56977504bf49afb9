#include "testing/x11/SpareKeys.hpp"

#include "testing/RunCommand.hpp"

#include <cstdio>
#include <sstream>

namespace quillmoor::testing::SpareKeys {

std::vector<int> list(const std::string& displayName) {
    std::vector<int> spare;
    std::istringstream lines(runCommand("xmodmap -display " + displayName + " -pke").output);
    for (std::string line; std::getline(lines, line);) {
        int keycode = 0;
        char rest[8] = {};
        if (std::sscanf(line.c_str(), "keycode %d = %7s", &keycode, rest) == 1) spare.push_back(keycode);
    }
    return spare;
}

void keepOnly(const std::string& displayName, std::size_t count) {
    const std::vector<int> spare = list(displayName);
    std::string fill;
    for (std::size_t i = count; i < spare.size(); ++i) fill += " -e 'keycode " + std::to_string(spare[i]) + " = F35'";
    if (!fill.empty()) runCommand("xmodmap -display " + displayName + fill);
}

} // namespace quillmoor::testing::SpareKeys
