#include "testing/x11/KeyboardMap.hpp"

#include "testing/RunCommand.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace quillmoor::testing::KeyboardMap {

std::string described(const std::string& displayName) {
    return runCommand("xkbcomp -xkb " + displayName + " - 2>/dev/null").output;
}

bool becomes(const std::string& displayName, const std::string& wanted) {
    for (int i = 0; i < 300; ++i) {
        if (described(displayName) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void takeOff(const std::string& displayName, const std::vector<std::string>& keysyms, const std::string& modifier) {
    std::string changes = modifier.empty() ? "" : " -e 'clear " + modifier + "'";
    std::istringstream lines(runCommand("xmodmap -display " + displayName + " -pke").output);
    for (std::string line; std::getline(lines, line);) {
        int keycode = 0;
        if (std::sscanf(line.c_str(), "keycode %d =", &keycode) != 1) continue;
        std::istringstream names(line.substr(line.find('=') + 1));
        for (std::string name; names >> name;) {
            if (std::find(keysyms.begin(), keysyms.end(), name) == keysyms.end()) continue;
            changes += " -e 'keycode " + std::to_string(keycode) + " ='";
            break;
        }
    }
    runCommand("xmodmap -display " + displayName + changes);
}

} // namespace quillmoor::testing::KeyboardMap
