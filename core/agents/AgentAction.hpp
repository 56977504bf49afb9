#pragma once

#include "protocol/messages/InputEvent.hpp"
#include "core/agents/KeyCombo.hpp"

#include <optional>
#include <string>
#include <variant>

namespace quillmoor {

/// One tool call, decoded and checked: what the toolbox carries out and the activity log tells. Coordinates
/// are in screenshot pixels (`ScreenSpace`).
struct AgentAction {
    struct Click {
        double x = 0;
        double y = 0;
        InputEvent::Button button = InputEvent::Button::left;
        int count = 1;
        InputEvent::Modifiers modifiers;
        bool operator==(const Click&) const = default;
    };
    struct MovePointer {
        double x = 0;
        double y = 0;
        bool operator==(const MovePointer&) const = default;
    };
    /// Notches; a negative `dy` is up, a negative `dx` is left.
    struct Scroll {
        double x = 0;
        double y = 0;
        int dx = 0;
        int dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Drag {
        double fromX = 0;
        double fromY = 0;
        double toX = 0;
        double toY = 0;
        bool operator==(const Drag&) const = default;
    };
    struct Key {
        KeyCombo combo;
        bool operator==(const Key&) const = default;
    };
    struct TypeText {
        std::string text;
        bool operator==(const TypeText&) const = default;
    };
    /// An app name or bundle identifier.
    struct OpenApp {
        std::string app;
        bool operator==(const OpenApp&) const = default;
    };
    struct FocusApp {
        std::string app;
        /// Part of a window title.
        std::optional<std::string> window;
        bool operator==(const FocusApp&) const = default;
    };
    /// No app: the frontmost one.
    struct UiTree {
        std::optional<std::string> app;
        int maxDepth = 15;
        bool includeMenuBar = false;
        bool operator==(const UiTree&) const = default;
    };
    struct FindElements {
        std::string query;
        std::optional<std::string> app;
        std::optional<std::string> role;
        bool operator==(const FindElements&) const = default;
    };
    /// `action` is an accessibility action name.
    struct PressElement {
        int id = 0;
        std::optional<std::string> action;
        bool operator==(const PressElement&) const = default;
    };
    struct SetElementValue {
        int id = 0;
        std::string value;
        bool operator==(const SetElementValue&) const = default;
    };
    struct SetClipboard {
        std::string text;
        bool operator==(const SetClipboard&) const = default;
    };
    struct Screenshot {
        bool operator==(const Screenshot&) const = default;
    };
    struct ListApps {
        bool operator==(const ListApps&) const = default;
    };
    struct GetClipboard {
        bool operator==(const GetClipboard&) const = default;
    };

    using Case = std::variant<Click, MovePointer, Scroll, Drag, Key, TypeText, OpenApp, FocusApp, UiTree, FindElements,
                              PressElement, SetElementValue, SetClipboard, Screenshot, ListApps, GetClipboard>;

    template <class T, std::enable_if_t<std::is_constructible_v<Case, T&&>, int> = 0>
    AgentAction(T&& action) : value(std::forward<T>(action)) {}

    Case value;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    /// False for the actions that only look (ui tree, find, screenshot, list apps, read clipboard). Those that
    /// change things are refused while a person is using the computer.
    bool changesThings() const;

    /// One line for the activity log. Without `includingText`, typed and stored texts are replaced by their
    /// length in characters.
    std::string summary(bool includingText) const;

    bool operator==(const AgentAction&) const = default;
};

} // namespace quillmoor
