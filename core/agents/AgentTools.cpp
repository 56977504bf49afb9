#include "core/agents/AgentTools.hpp"

#include "core/agents/AgentText.hpp"

#include <cmath>
#include <functional>

namespace quillmoor {
namespace {

using Error = AgentTools::ArgumentError;
using A = AgentAction;

// ---- Reading arguments

constexpr std::size_t maxTypedCharacters = 10'000;
constexpr double elementIdLimit = 1'000'000'000;

class Arguments {
public:
    explicit Arguments(const std::optional<JSONValue>& arguments) : arguments_(arguments) {}

    std::optional<JSONValue> member(std::string_view name) const {
        if (!arguments_) return std::nullopt;
        return (*arguments_)[name];
    }

    double number(const std::string& name) const {
        const auto value = member(name);
        const auto number = value ? value->number() : std::nullopt;
        if (!number || !std::isfinite(*number)) throw Error(name + " must be a number");
        return *number;
    }

    int wholeNumber(const std::string& name, int fallback, int lowest, int highest) const {
        const auto value = member(name);
        if (!value) return fallback;
        const auto number = value->number();
        if (!number || std::trunc(*number) != *number || *number < lowest || *number > highest)
            throw Error(name + " must be a whole number from " + std::to_string(lowest) + " to " +
                        std::to_string(highest));
        return static_cast<int>(*number);
    }

    int elementID() const {
        const auto value = member("id");
        const auto number = value ? value->number() : std::nullopt;
        if (!number || std::trunc(*number) != *number || *number < 1 || *number >= elementIdLimit)
            throw Error("id must be an element id from ui_tree or find_element");
        return static_cast<int>(*number);
    }

    std::string text(const std::string& name) const {
        const auto value = member(name);
        auto text = value ? value->string() : std::nullopt;
        if (!text) throw Error(name + " must be a string");
        return std::move(*text);
    }

    std::string requiredText(const std::string& name) const {
        std::string trimmed = AgentText::trimmingWhiteSpace(text(name));
        if (trimmed.empty()) throw Error(name + " is empty");
        return trimmed;
    }

    std::optional<std::string> optionalText(std::string_view name) const {
        const auto value = member(name);
        return value ? value->string() : std::nullopt;
    }

    bool optionalFlag(std::string_view name) const {
        const auto value = member(name);
        const auto flag = value ? value->boolean() : std::nullopt;
        return flag.value_or(false);
    }

private:
    const std::optional<JSONValue>& arguments_;
};

InputEvent::Button button(const Arguments& arguments) {
    const std::string name = arguments.optionalText("button").value_or("left");
    if (name == "left") return InputEvent::Button::left;
    if (name == "right") return InputEvent::Button::right;
    if (name == "middle") return InputEvent::Button::middle;
    throw Error("unknown button \"" + name + "\"");
}

InputEvent::Modifiers modifiers(const Arguments& arguments) {
    InputEvent::Modifiers modifiers;
    const auto value = arguments.member("modifiers");
    const auto elements = value ? value->array() : std::nullopt;
    if (!elements) return modifiers;
    for (const JSONValue& element : *elements) {
        const auto name = element.string();
        const auto bit = name ? KeyCombo::modifierNamed(AgentText::lowerCased(*name)) : std::nullopt;
        if (!bit) throw Error("unknown modifier " + element.description());
        modifiers.rawValue |= *bit;
    }
    return modifiers;
}

std::pair<int, int> scrollNotches(const std::string& direction, int amount) {
    if (direction == "up") return {0, -amount};
    if (direction == "down") return {0, amount};
    if (direction == "left") return {-amount, 0};
    if (direction == "right") return {amount, 0};
    throw Error("unknown direction \"" + direction + "\"");
}

// ---- The tools

A click(const Arguments& args) {
    const InputEvent::Button pressed = button(args);
    const InputEvent::Modifiers held = modifiers(args);
    const double x = args.number("x");
    const double y = args.number("y");
    const int count = args.wholeNumber("count", 1, 1, 3);
    return A::Click{x, y, pressed, count, held};
}

A movePointer(const Arguments& args) {
    const double x = args.number("x");
    const double y = args.number("y");
    return A::MovePointer{x, y};
}

A scroll(const Arguments& args) {
    const int amount = args.wholeNumber("amount", 3, 1, 50);
    const auto [dx, dy] = scrollNotches(args.text("direction"), amount);
    const double x = args.number("x");
    const double y = args.number("y");
    return A::Scroll{x, y, dx, dy};
}

A drag(const Arguments& args) {
    const double fromX = args.number("from_x");
    const double fromY = args.number("from_y");
    const double toX = args.number("to_x");
    const double toY = args.number("to_y");
    return A::Drag{fromX, fromY, toX, toY};
}

A key(const Arguments& args) {
    const std::string keys = args.text("keys");
    try {
        return A::Key{KeyCombo::parse(keys)};
    } catch (const KeyCombo::ParseError& error) {
        throw Error(error.what());
    }
}

A typeText(const Arguments& args) {
    std::string text = args.text("text");
    if (text.empty()) throw Error("text is empty");
    // Counting clusters costs a pass over the text; more bytes than the limit allows clusters is the cheap
    // first test, since a character takes at least one byte.
    if (text.size() > maxTypedCharacters && AgentText::characterCount(text) > maxTypedCharacters)
        throw Error("text is longer than 10,000 characters");
    return A::TypeText{std::move(text)};
}

A openApp(const Arguments& args) { return A::OpenApp{args.requiredText("app")}; }

A focusApp(const Arguments& args) {
    std::string app = args.requiredText("app");
    return A::FocusApp{std::move(app), args.optionalText("window")};
}

A uiTree(const Arguments& args) {
    auto app = args.optionalText("app");
    const int maxDepth = args.wholeNumber("max_depth", 15, 1, 40);
    return A::UiTree{std::move(app), maxDepth, args.optionalFlag("include_menu_bar")};
}

A findElement(const Arguments& args) {
    std::string query = args.requiredText("query");
    auto app = args.optionalText("app");
    return A::FindElements{std::move(query), std::move(app), args.optionalText("role")};
}

A pressElement(const Arguments& args) {
    const int id = args.elementID();
    return A::PressElement{id, args.optionalText("action")};
}

A setElementValue(const Arguments& args) {
    const int id = args.elementID();
    return A::SetElementValue{id, args.text("value")};
}

A setClipboard(const Arguments& args) { return A::SetClipboard{args.text("text")}; }

// ---- The definitions

JSONValue stringSchema() { return JSONValue::object({{"type", "string"}}); }

JSONValue stringSchema(std::string description) {
    return JSONValue::object({{"type", "string"}, {"description", std::move(description)}});
}

JSONValue coordinate(const std::string& label) {
    return JSONValue::object({{"type", "number"}, {"description", label + " in screenshot pixels."}});
}

const JSONValue& screenshotAfter() {
    static const JSONValue schema = JSONValue::object(
        {{"type", "boolean"},
         {"description", "Wait briefly, then return a screenshot of the result. Saves a separate screenshot call."}});
    return schema;
}

struct Tool {
    std::string name;
    std::string description;
    std::vector<JSONValue::Member> properties;
    std::vector<std::string> required;
    bool offersScreenshotAfter;
    std::function<A(const Arguments&)> parse;
};

// The screen, and the pointer driven in its pixels.
void addScreenAndPointerTools(std::vector<Tool>& t) {
    t.push_back({"screenshot",
                 "Capture the Mac's screen. Every other tool takes coordinates in this image's pixels, so take "
                 "one before pointing at anything.",
                 {},
                 {},
                 false,
                 [](const Arguments&) { return A::Screenshot{}; }});
    t.push_back(
        {"click",
         "Click at a point: move the pointer there and press a mouse button.",
         {{"x", coordinate("Horizontal position")},
          {"y", coordinate("Vertical position")},
          {"button",
           JSONValue::object(
               {{"type", "string"}, {"enum", JSONValue::array({"left", "right", "middle"})}, {"default", "left"}})},
          {"count", JSONValue::object({{"type", "integer"},
                                       {"minimum", 1},
                                       {"maximum", 3},
                                       {"default", 1},
                                       {"description", "2 for a double-click, 3 for a triple-click."}})},
          {"modifiers",
           JSONValue::object(
               {{"type", "array"},
                {"items", JSONValue::object({{"type", "string"},
                                             {"enum", JSONValue::array({"cmd", "shift", "option", "ctrl"})}})},
                {"description", "Keys held during the click."}})}},
         {"x", "y"},
         true,
         click});
    t.push_back({"move_pointer",
                 "Move the pointer without clicking, to hover over something.",
                 {{"x", coordinate("Horizontal position")}, {"y", coordinate("Vertical position")}},
                 {"x", "y"},
                 true,
                 movePointer});
    t.push_back({"scroll",
                 "Scroll whatever is under a point.",
                 {{"x", coordinate("Horizontal position")},
                  {"y", coordinate("Vertical position")},
                  {"direction", JSONValue::object({{"type", "string"},
                                                   {"enum", JSONValue::array({"up", "down", "left", "right"})}})},
                  {"amount", JSONValue::object({{"type", "integer"},
                                                {"minimum", 1},
                                                {"maximum", 50},
                                                {"default", 3},
                                                {"description", "How far, in notches of a scroll wheel."}})}},
                 {"x", "y", "direction"},
                 true,
                 scroll});
    t.push_back({"drag",
                 "Press the left button at one point, move to another and release: moving windows, selecting a "
                 "range, dragging files.",
                 {{"from_x", coordinate("Start, horizontal")},
                  {"from_y", coordinate("Start, vertical")},
                  {"to_x", coordinate("End, horizontal")},
                  {"to_y", coordinate("End, vertical")}},
                 {"from_x", "from_y", "to_x", "to_y"},
                 true,
                 drag});
}

// Keys and text.
void addKeyboardTools(std::vector<Tool>& t) {
    t.push_back({"key",
                 "Press a key or shortcut, such as \"return\", \"cmd+c\", \"cmd+shift+t\" or \"f5\". Modifiers: "
                 "cmd, shift, option, ctrl. Named keys: return, escape, delete, forwarddelete, tab, space, up, "
                 "down, left, right, home, end, pageup, pagedown, f1-f12. For text, use type_text.",
                 {{"keys", stringSchema()}},
                 {"keys"},
                 true,
                 key});
    t.push_back({"type_text",
                 "Type text into whatever has keyboard focus. Any characters, whatever the keyboard layout; a "
                 "newline presses Return.",
                 {{"text", stringSchema()}},
                 {"text"},
                 true,
                 typeText});
}

// Running and installed apps.
void addAppTools(std::vector<Tool>& t) {
    t.push_back(
        {"list_apps", "List running apps with windows, frontmost first.", {}, {}, false, [](const Arguments&) {
             return A::ListApps{};
         }});
    t.push_back({"open_app",
                 "Launch an app, or bring it forward if it is running.",
                 {{"app", stringSchema("App name (\"Safari\") or bundle identifier (\"com.apple.Safari\").")}},
                 {"app"},
                 true,
                 openApp});
    t.push_back({"focus_app",
                 "Bring a running app to the front, optionally raising one of its windows by title.",
                 {{"app", stringSchema()}, {"window", stringSchema("Part of the window's title.")}},
                 {"app"},
                 true,
                 focusApp});
}

// Other apps' elements through accessibility.
void addElementTools(std::vector<Tool>& t) {
    t.push_back(
        {"ui_tree",
         "The accessibility tree of an app's windows: each element's id, role, label, value and frame in "
         "screenshot pixels. Pressing an element by id is more reliable than clicking coordinates.",
         {{"app", stringSchema("App name or bundle identifier. Default: the frontmost app.")},
          {"max_depth", JSONValue::object({{"type", "integer"}, {"minimum", 1}, {"maximum", 40}, {"default", 15}})},
          {"include_menu_bar",
           JSONValue::object({{"type", "boolean"},
                              {"default", false},
                              {"description", "Also list the app's menu bar and its menus."}})}},
         {},
         false,
         uiTree});
    t.push_back({"find_element",
                 "Search an app's windows and menus for elements whose label, value, identifier or subrole (such "
                 "as CloseButton) contains some text. Returns ids for press_element and set_element_value.",
                 {{"query", stringSchema()},
                  {"app", stringSchema("Default: the frontmost app.")},
                  {"role", stringSchema("Only this role, such as AXButton, AXTextField or AXMenuItem.")}},
                 {"query"},
                 false,
                 findElement});
    t.push_back(
        {"press_element",
         "Perform an element's action without moving the mouse: press a button, choose a menu item, "
         "toggle a checkbox.",
         {{"id", JSONValue::object({{"type", "integer"}, {"description", "From ui_tree or find_element."}})},
          {"action", JSONValue::object({{"type", "string"},
                                        {"default", "AXPress"},
                                        {"description", "Another accessibility action, such as "
                                                        "AXShowMenu, AXConfirm, AXIncrement or AXRaise."}})}},
         {"id"},
         true,
         pressElement});
    t.push_back({"set_element_value",
                 "Set a text field's or other editable element's value directly, replacing what is there.",
                 {{"id", JSONValue::object({{"type", "integer"}})}, {"value", stringSchema()}},
                 {"id", "value"},
                 true,
                 setElementValue});
}

// The clipboard's text.
void addClipboardTools(std::vector<Tool>& t) {
    t.push_back({"get_clipboard", "Read the text on the clipboard.", {}, {}, false, [](const Arguments&) {
                     return A::GetClipboard{};
                 }});
    t.push_back({"set_clipboard",
                 "Put text on the clipboard, to paste with cmd+v.",
                 {{"text", stringSchema()}},
                 {"text"},
                 false,
                 setClipboard});
}

const std::vector<Tool>& tools() {
    static const std::vector<Tool> table = [] {
        std::vector<Tool> t;
        addScreenAndPointerTools(t);
        addKeyboardTools(t);
        addAppTools(t);
        addElementTools(t);
        addClipboardTools(t);
        return t;
    }();
    return table;
}

JSONValue definition(const Tool& tool) {
    std::vector<JSONValue::Member> properties = tool.properties;
    if (tool.offersScreenshotAfter) properties.emplace_back("screenshot_after", screenshotAfter());
    std::vector<JSONValue::Member> schema{{"type", "object"}, {"properties", JSONValue::object(std::move(properties))}};
    if (!tool.required.empty()) {
        std::vector<JSONValue> required(tool.required.begin(), tool.required.end());
        schema.emplace_back("required", JSONValue::array(std::move(required)));
    }
    return JSONValue::object({{"name", tool.name},
                              {"description", tool.description},
                              {"inputSchema", JSONValue::object(std::move(schema))}});
}

} // namespace

const std::vector<std::string>& AgentTools::names() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> names;
        for (const Tool& tool : tools())
            names.push_back(tool.name);
        return names;
    }();
    return list;
}

const std::vector<JSONValue>& AgentTools::definitions() {
    static const std::vector<JSONValue> list = [] {
        std::vector<JSONValue> definitions;
        for (const Tool& tool : tools())
            definitions.push_back(definition(tool));
        return definitions;
    }();
    return list;
}

AgentTools::Call AgentTools::action(std::string_view name, const std::optional<JSONValue>& arguments) {
    const Arguments args(arguments);
    const bool wantsScreenshot = args.optionalFlag("screenshot_after");
    for (const Tool& tool : tools()) {
        if (tool.name != name) continue;
        return Call{tool.parse(args), tool.offersScreenshotAfter && wantsScreenshot};
    }
    throw Error("unknown tool \"" + std::string(name) + "\"");
}

} // namespace quillmoor
