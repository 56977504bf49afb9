#include "core/agents/AgentTools.hpp"
#include "testing/core/InputEvents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace quillmoor {
namespace {

using A = AgentAction;
using testing::cmd;
using testing::shift;

std::optional<JSONValue> args(const std::string& json) {
    if (json.empty()) return std::nullopt;
    return JSONValue::parse(json);
}

const JSONValue& definitionOf(const std::string& name) {
    for (const auto& definition : AgentTools::definitions())
        if (definition["name"]->string() == name) return definition;
    throw std::runtime_error("no tool " + name);
}

TEST(AgentToolsTest, ListsSixteenToolsInOrder) {
    const std::vector<std::string> expected{"screenshot",   "click",         "move_pointer",      "scroll",
                                            "drag",         "key",           "type_text",         "list_apps",
                                            "open_app",     "focus_app",     "ui_tree",           "find_element",
                                            "press_element", "set_element_value", "get_clipboard", "set_clipboard"};
    EXPECT_EQ(AgentTools::names(), expected);
    ASSERT_EQ(AgentTools::definitions().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(AgentTools::definitions()[i]["name"]->string(), expected[i]);
}

// A schema an MCP client can use: every property has a JSON type, "required" names only properties, enums and
// defaults fit their property's type and range. Read through a plain JSON tree to walk every member.
TEST(AgentToolsTest, EveryInputSchemaIsAConsistentObjectSchema) {
    using Json = nlohmann::json;
    const std::set<std::string> types{"number", "integer", "string", "boolean", "array"};
    const std::set<std::string> toolsWithScreenshotAfter{"click",    "move_pointer", "scroll",        "drag",
                                                         "key",      "type_text",    "open_app",      "focus_app",
                                                         "press_element", "set_element_value"};
    for (const JSONValue& value : AgentTools::definitions()) {
        const Json definition = Json::parse(value.text());
        const std::string name = definition.at("name");
        SCOPED_TRACE(name);
        EXPECT_EQ(definition.size(), 3u);
        EXPECT_TRUE(definition.at("description").is_string());
        const Json& schema = definition.at("inputSchema");
        EXPECT_EQ(schema.at("type"), "object");
        const Json& properties = schema.at("properties");
        ASSERT_TRUE(properties.is_object());
        for (const auto& [key, property] : properties.items()) {
            SCOPED_TRACE(key);
            const std::string type = property.at("type");
            EXPECT_TRUE(types.count(type));
            for (const auto& [member, _] : property.items())
                EXPECT_TRUE(std::set<std::string>({"type", "description", "enum", "default", "minimum", "maximum",
                                                   "items"})
                                .count(member))
                    << member;
            if (property.contains("description")) {
                EXPECT_TRUE(property["description"].is_string());
            }
            if (property.contains("enum")) {
                EXPECT_EQ(type, "string");
                for (const auto& option : property["enum"]) EXPECT_TRUE(option.is_string());
            }
            if (type == "array") {
                EXPECT_EQ(property.at("items").at("type"), "string");
            }
            if (type == "integer" && property.contains("minimum")) {
                EXPECT_LE(property["minimum"].get<double>(), property.at("maximum").get<double>());
            }
            if (!property.contains("default")) continue;
            const Json& fallback = property["default"];
            if (type == "integer") {
                EXPECT_TRUE(fallback.is_number_integer());
                EXPECT_GE(fallback.get<double>(), property.at("minimum").get<double>());
                EXPECT_LE(fallback.get<double>(), property.at("maximum").get<double>());
            }
            if (type == "boolean") {
                EXPECT_TRUE(fallback.is_boolean());
            }
            if (type == "string") {
                EXPECT_TRUE(fallback.is_string());
                if (property.contains("enum")) {
                    EXPECT_NE(std::find(property["enum"].begin(), property["enum"].end(), fallback),
                              property["enum"].end());
                }
            }
        }
        EXPECT_EQ(properties.contains("screenshot_after"), toolsWithScreenshotAfter.count(name) == 1);
        if (schema.contains("required")) {
            ASSERT_TRUE(schema["required"].is_array());
            EXPECT_FALSE(schema["required"].empty());
            for (const auto& entry : schema["required"]) EXPECT_TRUE(properties.contains(entry.get<std::string>()));
            EXPECT_EQ(schema.size(), 3u);
        } else {
            EXPECT_EQ(schema.size(), 2u);
        }
    }
}

TEST(AgentToolsTest, DefinitionsAreWrittenExactly) {
    const std::string sa = R"("screenshot_after":{"description":"Wait briefly, then return a screenshot of the )"
                           R"(result. Saves a separate screenshot call.","type":"boolean"})";
    struct Case {
        std::string tool;
        std::string text;
    };
    for (const auto& [tool, text] : {
             Case{"screenshot",
                  R"({"description":"Capture the Mac's screen. Every other tool takes coordinates in this image's )"
                  R"(pixels, so take one before pointing at anything.","inputSchema":{"properties":{},"type":)"
                  R"("object"},"name":"screenshot"})"},
             Case{"click",
                  R"({"description":"Click at a point: move the pointer there and press a mouse button.",)"
                  R"("inputSchema":{"properties":{"button":{"default":"left","enum":["left","right","middle"],)"
                  R"("type":"string"},"count":{"default":1,"description":"2 for a double-click, 3 for a )"
                  R"(triple-click.","maximum":3,"minimum":1,"type":"integer"},"modifiers":{"description":"Keys )"
                  R"(held during the click.","items":{"enum":["cmd","shift","option","ctrl"],"type":"string"},)"
                  R"("type":"array"},)" +
                      sa +
                      R"(,"x":{"description":"Horizontal position in screenshot pixels.","type":"number"},"y":)"
                      R"({"description":"Vertical position in screenshot pixels.","type":"number"}},"required":)"
                      R"(["x","y"],"type":"object"},"name":"click"})"},
             Case{"key",
                  R"({"description":"Press a key or shortcut, such as \"return\", \"cmd+c\", \"cmd+shift+t\" or )"
                  R"(\"f5\". Modifiers: cmd, shift, option, ctrl. Named keys: return, escape, delete, )"
                  R"(forwarddelete, tab, space, up, down, left, right, home, end, pageup, pagedown, f1-f12. For )"
                  R"(text, use type_text.","inputSchema":{"properties":{"keys":{"type":"string"},)" +
                      sa + R"(},"required":["keys"],"type":"object"},"name":"key"})"},
             Case{"open_app",
                  R"({"description":"Launch an app, or bring it forward if it is running.","inputSchema":)"
                  R"({"properties":{"app":{"description":"App name (\"Safari\") or bundle identifier )"
                  R"((\"com.apple.Safari\").","type":"string"},)" +
                      sa + R"(},"required":["app"],"type":"object"},"name":"open_app"})"},
             Case{"ui_tree",
                  R"({"description":"The accessibility tree of an app's windows: each element's id, role, label, )"
                  R"(value and frame in screenshot pixels. Pressing an element by id is more reliable than clicking )"
                  R"(coordinates.","inputSchema":{"properties":{"app":{"description":"App name or bundle )"
                  R"(identifier. Default: the frontmost app.","type":"string"},"include_menu_bar":{"default":false,)"
                  R"("description":"Also list the app's menu bar and its menus.","type":"boolean"},"max_depth":)"
                  R"({"default":15,"maximum":40,"minimum":1,"type":"integer"}},"type":"object"},"name":"ui_tree"})"},
             Case{"scroll",
                  R"({"description":"Scroll whatever is under a point.","inputSchema":{"properties":{"amount":)"
                  R"({"default":3,"description":"How far, in notches of a scroll wheel.","maximum":50,"minimum":1,)"
                  R"("type":"integer"},"direction":{"enum":["up","down","left","right"],"type":"string"},)" +
                      sa +
                      R"(,"x":{"description":"Horizontal position in screenshot pixels.","type":"number"},"y":)"
                      R"({"description":"Vertical position in screenshot pixels.","type":"number"}},"required":)"
                      R"(["x","y","direction"],"type":"object"},"name":"scroll"})"},
             Case{"press_element",
                  R"({"description":"Perform an element's action without moving the mouse: press a button, choose )"
                  R"(a menu item, toggle a checkbox.","inputSchema":{"properties":{"action":{"default":"AXPress",)"
                  R"("description":"Another accessibility action, such as AXShowMenu, AXConfirm, AXIncrement or )"
                  R"(AXRaise.","type":"string"},"id":{"description":"From ui_tree or find_element.","type":)"
                  R"("integer"},)" +
                      sa + R"(},"required":["id"],"type":"object"},"name":"press_element"})"},
             Case{"find_element",
                  R"({"description":"Search an app's windows and menus for elements whose label, value, identifier )"
                  R"(or subrole (such as CloseButton) contains some text. Returns ids for press_element and )"
                  R"(set_element_value.","inputSchema":{"properties":{"app":{"description":"Default: the frontmost )"
                  R"(app.","type":"string"},"query":{"type":"string"},"role":{"description":"Only this role, such )"
                  R"(as AXButton, AXTextField or AXMenuItem.","type":"string"}},"required":["query"],"type":)"
                  R"("object"},"name":"find_element"})"},
             Case{"set_clipboard",
                  R"({"description":"Put text on the clipboard, to paste with cmd+v.","inputSchema":{"properties":)"
                  R"({"text":{"type":"string"}},"required":["text"],"type":"object"},"name":"set_clipboard"})"},
         }) {
        EXPECT_EQ(definitionOf(tool).text(), text);
    }
}

TEST(AgentToolsTest, ArgumentsGiveActionsWithTheirDefaults) {
    struct Case {
        std::string tool;
        std::string arguments;
        AgentAction action;
        bool screenshotAfter;
    };
    for (const auto& c : std::vector<Case>{
             {"click", R"({"x":10,"y":20})", A::Click{10, 20, InputEvent::Button::left, 1, {}}, false},
             {"click", R"({"x":10,"y":20,"screenshot_after":true})", A::Click{10, 20, InputEvent::Button::left, 1, {}}, true},
             {"click", R"({"x":10,"y":20,"screenshot_after":"true"})", A::Click{10, 20, InputEvent::Button::left, 1, {}}, false},
             {"click", R"({"x":1.5,"y":-2,"count":2.0,"button":"right"})", A::Click{1.5, -2, InputEvent::Button::right, 2, {}}, false},
             {"click", R"({"x":0,"y":0,"count":3,"button":"middle"})", A::Click{0, 0, InputEvent::Button::middle, 3, {}}, false},
             {"click", R"({"x":0,"y":0,"button":7})", A::Click{0, 0, InputEvent::Button::left, 1, {}}, false},
             {"click", R"({"x":0,"y":0,"modifiers":["CMD","Shift"]})",
              A::Click{0, 0, InputEvent::Button::left, 1, InputEvent::Modifiers{cmd | shift}}, false},
             {"click", R"({"x":0,"y":0,"modifiers":"cmd"})", A::Click{0, 0, InputEvent::Button::left, 1, {}}, false},
             {"click", R"({"x":0,"y":0,"modifiers":["alt","super","control"]})",
              A::Click{0, 0, InputEvent::Button::left, 1,
                       InputEvent::Modifiers{InputEvent::Modifiers::option | cmd | InputEvent::Modifiers::control}},
              false},
             {"move_pointer", R"({"x":3,"y":4,"screenshot_after":true})", A::MovePointer{3, 4}, true},
             {"scroll", R"({"x":5,"y":5,"direction":"up"})", A::Scroll{5, 5, 0, -3}, false},
             {"scroll", R"({"x":5,"y":5,"direction":"down","amount":50})", A::Scroll{5, 5, 0, 50}, false},
             {"scroll", R"({"x":5,"y":5,"direction":"left","amount":1})", A::Scroll{5, 5, -1, 0}, false},
             {"scroll", R"({"x":5,"y":5,"direction":"right"})", A::Scroll{5, 5, 3, 0}, false},
             {"drag", R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4})", A::Drag{1, 2, 3, 4}, false},
             {"key", R"({"keys":"cmd+shift+t","screenshot_after":true})", A::Key{KeyCombo{InputEvent::Modifiers{cmd | shift}, 23}}, true},
             {"type_text", R"({"text":"   "})", A::TypeText{"   "}, false},
             {"type_text", R"({"text":"a\nb"})", A::TypeText{"a\nb"}, false},
             {"list_apps", "", A::ListApps{}, false},
             {"open_app", R"({"app":" Safari "})", A::OpenApp{"Safari"}, false},
             {"open_app", R"({"app":"\n\tMail\u3000"})", A::OpenApp{"Mail"}, false},
             {"focus_app", R"({"app":"Mail","window":" Inbox "})", A::FocusApp{"Mail", " Inbox "}, false},
             {"focus_app", R"({"app":"Mail","window":3})", A::FocusApp{"Mail", std::nullopt}, false},
             {"ui_tree", "", A::UiTree{std::nullopt, 15, false}, false},
             {"ui_tree", R"({"app":"Finder","max_depth":40,"include_menu_bar":true,"screenshot_after":true})",
              A::UiTree{"Finder", 40, true}, false},
             {"ui_tree", R"({"include_menu_bar":"yes"})", A::UiTree{std::nullopt, 15, false}, false},
             {"find_element", R"({"query":" OK ","role":"AXButton"})", A::FindElements{"OK", std::nullopt, "AXButton"}, false},
             {"press_element", R"({"id":999999999})", A::PressElement{999999999, std::nullopt}, false},
             {"press_element", R"({"id":1,"action":"AXShowMenu"})", A::PressElement{1, "AXShowMenu"}, false},
             {"set_element_value", R"({"id":4,"value":""})", A::SetElementValue{4, ""}, false},
             {"get_clipboard", R"({"screenshot_after":true})", A::GetClipboard{}, false},
             {"set_clipboard", R"({"text":""})", A::SetClipboard{""}, false},
             {"screenshot", "[]", A::Screenshot{}, false},
             {"list_apps", "[1,2]", A::ListApps{}, false},
             {"ui_tree", "[]", A::UiTree{std::nullopt, 15, false}, false},
             {"screenshot", "null", A::Screenshot{}, false},
         }) {
        SCOPED_TRACE(c.tool + " " + c.arguments);
        const auto call = AgentTools::action(c.tool, args(c.arguments));
        EXPECT_EQ(call.action, c.action) << call.action.summary(true);
        EXPECT_EQ(call.screenshotAfter, c.screenshotAfter);
    }
}

TEST(AgentToolsTest, BadArgumentsFailWithTheirText) {
    const std::string count = "count must be a whole number from 1 to 3";
    const std::string elementID = "id must be an element id from ui_tree or find_element";
    struct Case {
        std::string tool;
        std::string arguments;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"Screenshot", "", "unknown tool \"Screenshot\""},
             {"", "", "unknown tool \"\""},
             {"click", "{}", "x must be a number"},
             {"click", "[]", "x must be a number"},
             {"click", R"({"x":"10","y":1})", "x must be a number"},
             {"click", R"({"x":1})", "y must be a number"},
             {"click", R"({"x":1,"y":null})", "y must be a number"},
             {"click", R"({"button":"Left"})", "unknown button \"Left\""},
             {"click", R"({"x":1,"y":1,"count":4})", count},
             {"click", R"({"x":1,"y":1,"count":0})", count},
             {"click", R"({"x":1,"y":1,"count":2.5})", count},
             {"click", R"({"x":1,"y":1,"count":"2"})", count},
             {"click", R"({"x":1,"y":1,"count":1e300})", count},
             {"click", R"({"x":1,"y":1,"count":-1e300})", count},
             {"click", R"({"x":1,"y":1,"count":null})", count},
             {"click", R"({"x":1,"y":1,"modifiers":["hyper"]})", "unknown modifier string(\"hyper\")"},
             {"click", R"({"x":1,"y":1,"modifiers":["cmd","HYPER"]})", "unknown modifier string(\"HYPER\")"},
             {"click", R"({"x":1,"y":1,"modifiers":[2]})", "unknown modifier number(2.0)"},
             {"click", R"({"x":1,"y":1,"modifiers":[true]})", "unknown modifier bool(true)"},
             {"click", R"({"x":1,"y":1,"modifiers":[null]})", "unknown modifier null"},
             {"click", R"({"x":1,"y":1,"modifiers":[["cmd"]]})", "unknown modifier array([\"cmd\"])"},
             {"click", R"({"modifiers":["hyper"]})", "unknown modifier string(\"hyper\")"},
             {"move_pointer", R"({"x":1})", "y must be a number"},
             {"scroll", R"({"x":5,"y":5,"direction":"Up"})", "unknown direction \"Up\""},
             {"scroll", R"({"x":5,"y":5})", "direction must be a string"},
             {"scroll", R"({"direction":"sideways"})", "unknown direction \"sideways\""},
             {"scroll", R"({"x":5,"y":5,"direction":"up","amount":51})", "amount must be a whole number from 1 to 50"},
             {"scroll", R"({"amount":0})", "amount must be a whole number from 1 to 50"},
             {"scroll", R"({"direction":"up","y":5})", "x must be a number"},
             {"drag", R"({"from_x":1,"from_y":2,"to_x":3})", "to_y must be a number"},
             {"drag", R"({"from_y":2,"to_x":3,"to_y":4})", "from_x must be a number"},
             {"key", "{}", "keys must be a string"},
             {"key", R"({"keys":5})", "keys must be a string"},
             {"key", R"({"keys":"cmd+shift"})", "only modifiers given; name a key too, such as cmd+c"},
             {"key", R"({"keys":"cmd+"})", "unknown key \"\""},
             {"key", R"({"keys":""})", "no key given"},
             {"type_text", R"({"text":""})", "text is empty"},
             {"type_text", "{}", "text must be a string"},
             {"open_app", R"({"app":"   "})", "app is empty"},
             {"open_app", R"({"app":"\n"})", "app is empty"},
             {"open_app", "{}", "app must be a string"},
             {"open_app", R"({"app":1})", "app must be a string"},
             {"focus_app", R"({"window":"x"})", "app must be a string"},
             {"ui_tree", R"({"max_depth":0})", "max_depth must be a whole number from 1 to 40"},
             {"ui_tree", R"({"max_depth":41})", "max_depth must be a whole number from 1 to 40"},
             {"find_element", R"({"query":" "})", "query is empty"},
             {"find_element", "{}", "query must be a string"},
             {"press_element", "{}", elementID},
             {"press_element", R"({"id":0})", elementID},
             {"press_element", R"({"id":1e9})", elementID},
             {"press_element", R"({"id":3.5})", elementID},
             {"press_element", R"({"id":"3"})", elementID},
             {"press_element", R"({"id":-4})", elementID},
             {"set_element_value", R"({"id":4})", "value must be a string"},
             {"set_element_value", R"({"value":"x"})", elementID},
             {"set_clipboard", "{}", "text must be a string"},
             {"set_clipboard", R"({"text":null})", "text must be a string"},
         }) {
        SCOPED_TRACE(c.tool + " " + c.arguments);
        try {
            const auto call = AgentTools::action(c.tool, args(c.arguments));
            ADD_FAILURE() << "accepted: " << call.action.summary(true);
        } catch (const AgentTools::ArgumentError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

TEST(AgentToolsTest, TypedTextIsLimitedByCharactersNotBytes) {
    const auto typed = [](const std::string& text) {
        return AgentTools::action("type_text", JSONValue::object({{"text", text}}));
    };
    EXPECT_NO_THROW(typed(std::string(10'000, 'a')));
    EXPECT_THROW(typed(std::string(10'001, 'a')), AgentTools::ArgumentError);
    try {
        typed(std::string(10'001, 'a'));
    } catch (const AgentTools::ArgumentError& error) {
        EXPECT_STREQ(error.what(), "text is longer than 10,000 characters");
    }
    // 10,000 accented letters of three bytes each (e and a combining accent) are 10,000 characters.
    std::string accented;
    for (int i = 0; i < 10'000; ++i) accented += "e\xCC\x81";
    EXPECT_NO_THROW(typed(accented));
    EXPECT_THROW(typed(accented + "x"), AgentTools::ArgumentError);
}

} // namespace
} // namespace quillmoor
