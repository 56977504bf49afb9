// The accessibility browser's rules over an in-memory tree: element lines, listing and search limits, the id
// registry, pressing and setting values, finding and focusing apps.

#include "core/agents/AccessibilityBrowser.hpp"
#include "core/agents/AgentToolError.hpp"
#include "testing/FakeAccessibility.hpp"
#include "testing/FakeWorkspace.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quillmoor {
namespace {

using testing::FakeAccessibility;
using testing::FakeWorkspace;
using Node = AccessibilityBrowser::Node;

const AccessibilityBrowser::FrameMap identity = [](const DisplayRect& r) { return std::optional<DisplayRect>(r); };

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AccessibilityBrowserRender, LinesFollowTheRenderingRules) {
    const AccessibilityBrowser::FrameMap offscreen = [](const DisplayRect&) { return std::optional<DisplayRect>(); };
    const AccessibilityBrowser::FrameMap halved = [](const DisplayRect& r) {
        return std::optional<DisplayRect>(DisplayRect{r.x / 2, r.y / 2, r.width / 2, r.height / 2});
    };
    struct Case {
        Node node;
        AccessibilityBrowser::FrameMap map;
        std::string want;
    } cases[] = {
        {{"AXButton", "AXCloseButton", std::nullopt, "close button", std::nullopt, std::nullopt,
          DisplayRect{10, 4, 14, 16}},
         identity, "[12] AXButton/CloseButton (close button) @10,4 14x16"},
        {{"AXButton", "AXUnknown", "OK", "OK"}, identity, "[12] AXButton \"OK\""},
        {{"AXButton", std::nullopt, "OK", "Confirm"}, identity, "[12] AXButton \"OK\" (Confirm)"},
        {{"AXTextField", std::nullopt, std::nullopt, std::nullopt, repeated("v", 150)}, identity,
         "[12] AXTextField value=\"" + repeated("v", 100) + "…\" [150 chars]"},
        {{"AXStaticText", std::nullopt, "two\nlines"}, identity, "[12] AXStaticText \"two⏎lines\""},
        {{"AXWindow", std::nullopt, repeated("é", 81)}, identity, "[12] AXWindow \"" + repeated("é", 80) + "…\""},
        {{"AXGroup", std::nullopt, std::nullopt, std::nullopt, std::nullopt, repeated("x", 41)}, identity,
         "[12] AXGroup id=" + repeated("x", 40) + "…"},
        {{"AXImage", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DisplayRect{5, 5, 9, 9}},
         offscreen, "[12] AXImage offscreen"},
        {{"AXImage", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DisplayRect{5, 5, 0, 9}},
         offscreen, "[12] AXImage"},
        {{"AXImage", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DisplayRect{5, 7, 9, 9}},
         halved, "[12] AXImage @2,3 4x4"},
        {{"AXCheckBox", std::nullopt, std::nullopt, std::nullopt, "1", std::nullopt, std::nullopt, false, true},
         identity, "[12] AXCheckBox value=\"1\" disabled focused"},
    };
    for (const auto& c : cases) EXPECT_EQ(AccessibilityBrowser::render(12, c.node, c.map), c.want);
}

TEST(AccessibilityBrowserRender, ReadValuesBecomeTextsAndAFailedReadIsAnUnknownElement) {
    AccessibleValues values;
    values.role = "AXCheckBox";
    values.title = std::string();
    values.description = true;
    values.value = 1.0;
    values.identifier = 2.5;
    const Node node = AccessibilityBrowser::nodeOf(values);
    EXPECT_FALSE(node.title) << "an empty string is absent";
    EXPECT_EQ(node.label, "true");
    EXPECT_EQ(node.value, "1");
    EXPECT_EQ(node.identifier, "2.5");
    EXPECT_TRUE(node.enabled);
    EXPECT_FALSE(node.focused);

    const Node failed = AccessibilityBrowser::nodeOf(std::nullopt);
    EXPECT_EQ(failed.role, "AXUnknown");
    EXPECT_TRUE(failed.enabled);
    EXPECT_TRUE(failed.children.empty());
}

class AccessibilityBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace->running = {
            {10, "Safari", "com.apple.Safari", ActivationPolicy::regular, true, false, {{1, "Start Page"}, {2, "News"}}},
            {11, "Mail", "com.apple.mail", ActivationPolicy::regular, false, false, {{3, "Inbox"}}},
            {12, "Dock", "com.apple.dock", ActivationPolicy::accessory, false, false, {}},
            {13, "Hidden helper", std::nullopt, ActivationPolicy::prohibited, false, false, {}},
        };
        access->apps[10] = "app";
    }

    FakeAccessibility::Element element(const std::string& role, std::optional<std::string> title = std::nullopt,
                                       std::vector<std::string> children = {}) {
        FakeAccessibility::Element made;
        made.values.role = role;
        if (title) made.values.title = *title;
        made.children = std::move(children);
        return made;
    }

    // app → window "Main" → [untitled group → (button "OK", text field), titled group "Tools" → (), empty group]
    void buildWindow() {
        access->add("app", element("AXApplication", "Safari", {"window"}));
        access->add("window", element("AXWindow", "Main", {"group", "tools", "empty"}));
        access->add("group", element("AXGroup", std::nullopt, {"ok", "field"}));
        access->add("ok", element("AXButton", "OK"));
        access->add("field", element("AXTextField"));
        access->add("tools", element("AXGroup", "Tools", {"deep"}));
        access->add("deep", element("AXButton", "Deep"));
        access->add("empty", element("AXGroup"));
    }

    RunningApp safari() { return workspace->running[0]; }

    std::shared_ptr<FakeAccessibility> access = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    AccessibilityBrowser browser{access, workspace};
};

TEST_F(AccessibilityBrowserTest, TreeLeavesOutBareContainersAndStopsAtTheMaximumDepth) {
    buildWindow();
    EXPECT_EQ(browser.tree(safari(), 15, false, identity),
              "App \"Safari\" (com.apple.Safari), frontmost\n"
              "[1] AXWindow \"Main\"\n"
              "  [2] AXButton \"OK\"\n"
              "  [3] AXTextField\n"
              "  [4] AXGroup \"Tools\"\n"
              "    [5] AXButton \"Deep\"\n"
              "  [6] AXGroup");
    EXPECT_EQ(browser.tree(safari(), 0, false, identity),
              "App \"Safari\" (com.apple.Safari), frontmost\n[1] AXWindow \"Main\"")
        << "depth 0 lists the windows alone, with the ids they already have";
}

TEST_F(AccessibilityBrowserTest, TreeOfAnAppWithoutWindowsAndOneThatRunsOutOfBudget) {
    RunningApp mail = workspace->running[1];
    mail.bundleID.reset();
    mail.name.clear();
    EXPECT_EQ(browser.tree(mail, 15, false, identity), "App \"?\" (no bundle id)\n(no windows)");

    std::vector<std::string> buttons;
    for (int i = 0; i < 450; ++i) {
        buttons.push_back("b" + std::to_string(i));
        access->add(buttons.back(), element("AXButton", "B" + std::to_string(i)));
    }
    access->add("app", element("AXApplication", "Safari", {"window"}));
    access->add("window", element("AXWindow", "Main", buttons));
    access->menuBarsOfWindow["window"] = {"menu"};
    access->add("menu", element("AXMenuBar", std::nullopt, {"file"}));
    access->add("file", element("AXMenuBarItem", "File"));
    const std::string text = browser.tree(safari(), 15, true, identity);
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    EXPECT_EQ(lines, 1 + 400 + 2) << "the head, 400 elements, the menu bar line and the stop line";
    EXPECT_NE(text.find("\n  [400] AXButton \"B398\"\nMenu bar:\n… stopped after 400 elements. Use find_element, "
                        "or a smaller max_depth."),
              std::string::npos);
}

TEST_F(AccessibilityBrowserTest, EachWindowsMenuBarIsListedApartOnlyWhenAsked) {
    // Two windows, each holding its own menu bar among its children, as toolkits here place them.
    access->add("app", element("AXApplication", "Safari", {"main", "other"}));
    access->add("main", element("AXWindow", "Main", {"bar", "ok"}));
    access->add("bar", element("AXMenuBar", std::nullopt, {"file"}));
    access->add("file", element("AXMenuItem", "File"));
    access->add("ok", element("AXButton", "OK"));
    access->add("other", element("AXWindow", "Other", {"panel"}));
    access->add("panel", element("AXGroup", std::nullopt, {"bar2", "cancel"}));
    access->add("bar2", element("AXMenuBar", std::nullopt, {"edit"}));
    access->add("edit", element("AXMenuItem", "Edit"));
    access->add("cancel", element("AXButton", "Cancel"));
    access->menuBarsOfWindow = {{"main", {"bar"}}, {"other", {"bar2"}}};

    EXPECT_EQ(browser.tree(safari(), 15, false, identity),
              "App \"Safari\" (com.apple.Safari), frontmost\n"
              "[1] AXWindow \"Main\"\n"
              "  [2] AXMenuBar\n"
              "    [3] AXMenuItem \"File\"\n"
              "  [4] AXButton \"OK\"\n"
              "[5] AXWindow \"Other\"\n"
              "  [6] AXMenuBar\n"
              "    [7] AXMenuItem \"Edit\"\n"
              "  [8] AXButton \"Cancel\"");
    EXPECT_EQ(browser.tree(safari(), 15, true, identity),
              "App \"Safari\" (com.apple.Safari), frontmost\n"
              "[1] AXWindow \"Main\"\n"
              "  [4] AXButton \"OK\"\n"
              "Menu bar:\n"
              "[2] AXMenuBar\n"
              "  [3] AXMenuItem \"File\"\n"
              "[5] AXWindow \"Other\"\n"
              "  [8] AXButton \"Cancel\"\n"
              "Menu bar:\n"
              "[6] AXMenuBar\n"
              "  [7] AXMenuItem \"Edit\"");
    EXPECT_EQ(browser.find("edit", safari(), std::nullopt, identity),
              "1 match for \"edit\" in Safari\n[7] AXMenuItem \"Edit\" in Window \"Other\"")
        << "a menu bar inside its window is searched once";
}

TEST_F(AccessibilityBrowserTest, AnElementKeepsItsIdUntilFiveThousandNewerOnesForgetIt) {
    buildWindow();
    browser.tree(safari(), 15, false, identity);
    EXPECT_EQ(browser.find("ok", safari(), std::nullopt, identity),
              "1 match for \"ok\" in Safari\n[2] AXButton \"OK\" in Window \"Main\"");
    EXPECT_EQ(browser.press(2, std::nullopt), "performed AXPress on element 2");

    // Ids 1 to 6 are given; 4995 newer ones make 5000 after id 1, so id 1 goes and id 2 stays.
    int made = 0;
    while (made < 4995) {
        std::vector<std::string> chunk;
        for (int i = 0; i < 399 && made < 4995; ++i, ++made) {
            chunk.push_back("n" + std::to_string(made));
            access->add(chunk.back(), element("AXStaticText", "t"));
        }
        access->add("window", element("AXWindow", "Main", chunk));
        browser.tree(safari(), 15, false, identity);
    }
    EXPECT_EQ(browser.press(2, std::nullopt), "performed AXPress on element 2");
    try {
        browser.press(1, std::nullopt);
        FAIL() << "the oldest id is forgotten";
    } catch (const AgentToolError& error) {
        EXPECT_EQ(error.kind(), AgentToolError::Kind::elementFailed);
        EXPECT_STREQ(error.what(), "no element 1; list the UI with ui_tree or find_element first");
    }
}

TEST_F(AccessibilityBrowserTest, SearchCapsAtFortyMatchesFiltersByRoleAndShowsThePath) {
    std::vector<std::string> items;
    for (int i = 0; i < 41; ++i) {
        items.push_back("i" + std::to_string(i));
        access->add(items.back(), element(i % 2 ? "AXButton" : "AXStaticText", "Item " + std::to_string(i)));
    }
    access->add("app", element("AXApplication", "Safari", {"window"}));
    access->add("window", element("AXWindow", "Main", {"toolbar"}));
    auto toolbar = element("AXToolbar", std::nullopt, items);
    toolbar.values.description = std::string("Tools");
    access->add("toolbar", toolbar);

    const std::string all = browser.find("ITEM", safari(), std::nullopt, identity);
    EXPECT_EQ(all.substr(0, all.find('\n')), "First 40 matches for \"ITEM\" in Safari");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 40);
    EXPECT_NE(all.find("[1] AXStaticText \"Item 0\" in Window \"Main\" › Toolbar \"Tools\""), std::string::npos);

    const std::string buttons = browser.find("item", safari(), std::string("button"), identity);
    EXPECT_EQ(buttons.substr(0, buttons.find('\n')), "20 matches for \"item\" in Safari");
    EXPECT_EQ(buttons.find("AXStaticText"), std::string::npos);
    EXPECT_EQ(browser.find("nothing", safari(), std::string("AXButton"), identity),
              "0 matches for \"nothing\" in Safari");
}

// An app busy with what it was just asked to do leaves requests unanswered for a while: listings and searches
// ask again rather than report what it did not answer as absent, and say so when it does not answer at all.
TEST_F(AccessibilityBrowserTest, ListingsAndSearchesWaitForABusyAppAndFailWhenItNeverAnswers) {
    buildWindow();
    const std::string listing = browser.tree(safari(), 15, false, identity);
    const std::string found = browser.find("ok", safari(), std::nullopt, identity);
    ASSERT_EQ(found, "1 match for \"ok\" in Safari\n[2] AXButton \"OK\" in Window \"Main\"");
    const struct {
        std::string name;
        std::function<std::string()> call;
        std::string answered;
    } cases[] = {
        {"ui_tree", [&] { return browser.tree(safari(), 15, false, identity); }, listing},
        {"find_element", [&] { return browser.find("ok", safari(), std::nullopt, identity); }, found},
    };
    for (const auto& c : cases) {
        access->unanswered = AccessibilityBrowser::maxUnanswered;
        EXPECT_EQ(c.call(), c.answered) << c.name;
        access->unanswered = AccessibilityBrowser::maxUnanswered + 1;
        try {
            ADD_FAILURE() << c.name << " answered " << c.call();
        } catch (const AgentToolError& error) {
            EXPECT_STREQ(error.what(), "the app did not respond in time") << c.name;
        }
    }
}

TEST_F(AccessibilityBrowserTest, PressingAndSettingFailWithTheElementTexts) {
    buildWindow();
    browser.tree(safari(), 15, false, identity); // OK is 2, the text field 3, Tools 4
    auto& field = access->elements["field"];
    field.settable = true;
    field.actions = {};
    struct Case {
        std::function<std::string()> call;
        std::string want;
    } cases[] = {
        {[&] { return browser.press(2, std::string("AXShowMenu")); },
         "element 2 does not support AXShowMenu. It supports: AXPress"},
        {[&] { return browser.press(3, std::nullopt); }, "element 3 does not support AXPress. It supports: no actions"},
        {[&] { return browser.setValue(2, "x"); },
         "element 2's value cannot be set. Click it and use type_text instead."},
        {[&] { return browser.setValue(3, "hello"); }, "set element 3's value"},
        {[&] { return browser.press(99, std::nullopt); },
         "no element 99; list the UI with ui_tree or find_element first"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(c.call(), c.want);
        } catch (const AgentToolError& error) {
            EXPECT_EQ(error.what(), c.want);
        }
    }
    EXPECT_EQ(access->performed, (std::vector<std::string>{"field focus", "field = hello"}));

    const struct {
        int status;
        std::string want;
    } statuses[] = {
        {AccessibilityStatus::invalidElement, "element 2 no longer exists; list the UI again"},
        {AccessibilityStatus::cannotComplete, "the app did not respond in time"},
    };
    for (const auto& s : statuses) {
        access->elements["ok"].failure = s.status;
        try {
            browser.press(2, std::nullopt);
            ADD_FAILURE() << s.status;
        } catch (const AgentToolError& error) {
            EXPECT_EQ(error.what(), s.want);
        }
    }
}

TEST_F(AccessibilityBrowserTest, AppsAreFoundByNameBundleIdOrAUniquePartOfTheName) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> found;
    } cases[] = {
        {std::nullopt, "Safari"},          {std::string(), "Safari"},
        {std::string("Safari.app"), "Safari"}, {std::string("SAFARI"), "Safari"},
        {std::string("com.apple.mail"), "Mail"}, {std::string("saf"), "Safari"},
        {std::string("dock"), "Dock"},     {std::string("a"), std::nullopt},
        {std::string("helper"), std::nullopt}, {std::string("doc"), std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            const RunningApp app = browser.app(c.name);
            EXPECT_EQ(app.name, c.found.value_or("<none>")) << c.name.value_or("<frontmost>");
        } catch (const AgentToolError& error) {
            EXPECT_FALSE(c.found) << c.name.value_or("<frontmost>");
            EXPECT_EQ(error.kind(), AgentToolError::Kind::noSuchApp);
            EXPECT_EQ(error.what(), "No running app matches \"" + c.name.value_or("") + "\". Running: Mail, Safari");
        }
    }
    workspace->running[0].active = false;
    try {
        browser.app(std::nullopt);
        FAIL();
    } catch (const AgentToolError& error) {
        EXPECT_STREQ(error.what(), "No running app matches \"(frontmost)\". Running: Mail, Safari");
    }
}

TEST_F(AccessibilityBrowserTest, FocusRaisesTheFirstWindowWhoseTitleContainsTheText) {
    EXPECT_EQ(browser.focus(safari(), std::nullopt), "Safari is frontmost");
    EXPECT_EQ(browser.focus(safari(), std::string("NEW")), "Safari is frontmost, window \"News\" raised");
    EXPECT_EQ(workspace->activated, (std::vector<std::string>{"Safari", "Safari 2"}));
    try {
        browser.focus(safari(), std::string("Mail"));
        FAIL();
    } catch (const AgentToolError& error) {
        EXPECT_STREQ(error.what(), "Safari has no window titled like \"Mail\". Its windows: \"Start Page\", \"News\"");
    }
    RunningApp nameless = workspace->running[2];
    nameless.name.clear();
    try {
        browser.focus(nameless, std::string("x"));
        FAIL();
    } catch (const AgentToolError& error) {
        EXPECT_STREQ(error.what(), "the app has no window titled like \"x\". Its windows: none");
    }
}

} // namespace
} // namespace quillmoor
