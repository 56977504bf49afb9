#include "platform/x11/OutputStanding.hpp"

#include <string_view>

namespace quillmoor {

namespace {

// The dummy video driver names its outputs DUMMY0, DUMMY1, ... and reports each "connected" from the first time
// it is lit until the X server ends.
constexpr std::string_view keptConnectedPrefix = "DUMMY";

bool keptConnectedOnceLit(const std::string& name) { return name.rfind(keptConnectedPrefix, 0) == 0; }

} // namespace

bool OutputStanding::spare() const {
    if (lit || mark == Mark::held) return false;
    return !connected || mark == Mark::free || keptConnectedOnceLit(name);
}

} // namespace quillmoor
