#include "core/agents/AgentAction.hpp"

#include "core/agents/AgentText.hpp"

#include <fmt/format.h>

namespace quillmoor {
namespace {

std::string point(double x, double y) {
    return fmt::format("({}, {})", AgentText::wholeNumber(x), AgentText::wholeNumber(y));
}

std::string quoted(const std::string& text) { return fmt::format("\"{}\"", text); }

std::string characters(const std::string& text) {
    return std::to_string(AgentText::characterCount(text)) + " characters";
}

std::string buttonName(InputEvent::Button button) {
    switch (button) {
    case InputEvent::Button::right: return "right";
    case InputEvent::Button::middle: return "middle";
    case InputEvent::Button::left: break;
    }
    return "left";
}

std::string appOrFrontmost(const std::optional<std::string>& app) { return app ? *app : "frontmost app"; }

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

bool AgentAction::changesThings() const {
    return !(as<UiTree>() || as<FindElements>() || as<Screenshot>() || as<ListApps>() || as<GetClipboard>());
}

std::string AgentAction::summary(bool includingText) const {
    return std::visit(
        Overloaded{
            [](const Click& a) {
                std::string line = "click " + buttonName(a.button) + " " + point(a.x, a.y);
                if (a.count != 1) line += " \u00D7" + std::to_string(a.count);
                if (a.modifiers.rawValue != 0) line += " with " + KeyCombo::modifierText(a.modifiers);
                return line;
            },
            [](const MovePointer& a) { return "move pointer " + point(a.x, a.y); },
            [](const Scroll& a) {
                return "scroll " + std::to_string(a.dx) + ", " + std::to_string(a.dy) + " at " + point(a.x, a.y);
            },
            [](const Drag& a) { return "drag " + point(a.fromX, a.fromY) + " to " + point(a.toX, a.toY); },
            [](const Key& a) { return "key " + a.combo.description(); },
            [&](const TypeText& a) { return includingText ? "type " + quoted(a.text) : "type " + characters(a.text); },
            [](const OpenApp& a) { return "open " + a.app; },
            [](const FocusApp& a) {
                std::string line = "focus " + a.app;
                if (a.window) line += " window " + quoted(*a.window);
                return line;
            },
            [](const UiTree& a) {
                return "ui tree of " + appOrFrontmost(a.app) + " to depth " + std::to_string(a.maxDepth);
            },
            [](const FindElements& a) { return "find " + quoted(a.query) + " in " + appOrFrontmost(a.app); },
            [](const PressElement& a) {
                std::string line = "press element " + std::to_string(a.id);
                if (a.action) line += " (" + *a.action + ")";
                return line;
            },
            [&](const SetElementValue& a) {
                const std::string element = "set element " + std::to_string(a.id);
                return includingText ? element + " to " + quoted(a.value) : element + " (" + characters(a.value) + ")";
            },
            [&](const SetClipboard& a) {
                return includingText ? "set clipboard to " + quoted(a.text)
                                     : "set clipboard (" + characters(a.text) + ")";
            },
            [](const Screenshot&) { return std::string("screenshot"); },
            [](const ListApps&) { return std::string("list apps"); },
            [](const GetClipboard&) { return std::string("read clipboard"); },
        },
        value);
}

} // namespace quillmoor
