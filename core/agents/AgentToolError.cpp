#include "core/agents/AgentToolError.hpp"

#include "core/agents/AgentText.hpp"
#include "core/input/TextCharacters.hpp"
#include "protocol/wire/PrintableText.hpp"

#include <fmt/format.h>

namespace quillmoor {

AgentToolError::AgentToolError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

AgentToolError AgentToolError::offScreen(double x, double y, ScreenSpace space) {
    return {Kind::offScreen, fmt::format("({}, {}) is outside the {}x{} screenshot.", AgentText::number(x),
                                         AgentText::number(y), space.width, space.height)};
}

AgentToolError AgentToolError::captureFailed(const std::string& text) {
    return {Kind::captureFailed, "The screenshot failed: " + text};
}

AgentToolError AgentToolError::noSuchApp(const std::string& name, const std::vector<std::string>& running) {
    std::string list;
    for (const auto& app : running) {
        if (!list.empty()) list += ", ";
        list += app;
    }
    return {Kind::noSuchApp, "No running app matches \"" + name + "\". Running: " + list};
}

AgentToolError AgentToolError::appLaunchFailed(const std::string& text) { return {Kind::appLaunchFailed, text}; }
AgentToolError AgentToolError::elementFailed(const std::string& text) { return {Kind::elementFailed, text}; }
AgentToolError AgentToolError::paused(const std::string& text) { return {Kind::paused, text}; }

AgentToolError AgentToolError::locked() {
    return {Kind::locked, "The Mac's screen is locked. Someone has to unlock it; agents are not allowed to."};
}

AgentToolError AgentToolError::noScreenRecording() {
    return {Kind::noScreenRecording, "Vantory Server does not have Screen Recording permission on this Mac."};
}

AgentToolError AgentToolError::noAccessibility() {
    return {Kind::noAccessibility, "Vantory Server does not have Accessibility permission on this Mac, so it "
                                   "cannot use the mouse, keyboard or other apps' UI."};
}

AgentToolError AgentToolError::noDisplay() {
    return {Kind::noDisplay,
            "There is no display to act on: every screen of this computer is switched off or unplugged."};
}

namespace {

// "the 1 before it was typed", "the 2 before it were typed".
std::string typedBefore(std::size_t count) {
    return fmt::format("the {} before it {} typed", count, count == 1 ? "was" : "were");
}

} // namespace

// The character is shown with its code points: one that has no key is often one that shows nothing.
AgentToolError AgentToolError::typingFailed(const std::string& character, std::size_t index, std::size_t count) {
    std::string codePoints;
    for (const auto& cluster : TextCharacters::split(character)) {
        for (const char32_t c : cluster) codePoints += fmt::format("{}U+{:04X}", codePoints.empty() ? "" : " ", std::uint32_t(c));
    }
    return {Kind::typingFailed,
            fmt::format("Could not type \"{}\" ({}), character {} of {}, so typing stopped there; {}.",
                        printableText(character), codePoints, index + 1, count, typedBefore(index))};
}

AgentToolError AgentToolError::keyFailed(const std::string& combination, const std::string& reason) {
    return {Kind::keyFailed, fmt::format("Could not press {}: {}.", combination, reason)};
}

AgentToolError AgentToolError::clickFailed(const std::string& reason) {
    return {Kind::clickFailed, fmt::format("Could not click: {}.", reason)};
}

AgentToolError AgentToolError::stopped(bool begun) {
    return {Kind::stopped, begun ? "it stopped part-way." : "it did not begin."};
}

AgentToolError AgentToolError::typingStopped(std::size_t index, std::size_t count) {
    return {Kind::stopped, fmt::format("typing stopped at character {} of {}; {}.", index + 1, count, typedBefore(index))};
}

} // namespace quillmoor
