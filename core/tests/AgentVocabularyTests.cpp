#include "core/agents/AgentAction.hpp"
#include "core/agents/AgentText.hpp"
#include "core/agents/AgentToolError.hpp"
#include "core/agents/KeyCombo.hpp"
#include "core/agents/ScreenSpace.hpp"
#include "testing/core/InputEvents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillmoor {
namespace {

using testing::cmd;
using testing::ctrl;
using testing::opt;
using testing::shift;

KeyCombo combo(std::uint16_t modifiers, std::uint16_t usage) { return KeyCombo{InputEvent::Modifiers{modifiers}, usage}; }

TEST(ScreenSpaceTest, GridFitsTheLimitsAndNeverEnlarges) {
    struct Case {
        double width, height;
        ScreenSpace grid;
    };
    for (const auto& c : {
             Case{1440, 900, {1356, 848}},
             Case{1920, 1080, {1430, 804}},
             Case{2560, 1440, {1430, 804}},
             Case{5120, 2880, {1430, 804}},
             Case{1280, 800, {1280, 800}},
             Case{1024, 768, {1024, 768}},
             Case{800, 2000, {627, 1568}},
             Case{3000, 100, {1568, 52}},
             Case{0, 0, {1, 1}},
             Case{10000, 1, {1568, 1}},
             Case{std::nan(""), 800, {1, 800}},
             Case{-5, 3, {1, 3}},
         }) {
        const auto grid = ScreenSpace::forDisplay(c.width, c.height);
        EXPECT_EQ(grid, c.grid) << c.width << "x" << c.height << " gave " << grid.width << "x" << grid.height;
        EXPECT_LE(std::max(grid.width, grid.height), ScreenSpace::maxLongEdge);
    }
}

// A point is tested as given: a fraction of a pixel past an edge is off the grid.
TEST(ScreenSpaceTest, NormalisedIncludesBothEdgesAndRefusesTheRest) {
    const ScreenSpace grid{1356, 848};
    EXPECT_EQ(grid.normalised(1356, 848), (std::pair{1.0f, 1.0f}));
    EXPECT_EQ(grid.normalised(0, 0), (std::pair{0.0f, 0.0f}));
    EXPECT_EQ(grid.normalised(678, 212), (std::pair{0.5f, 0.25f}));
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {1356.5, 10}, {1356.4, 10}, {-0.1, 10}, {-0.4, 848}, {10, 848.01}, {10, -1}, {std::nan(""), 10},
             {10, std::nan("")}, {std::numeric_limits<double>::infinity(), 10}}) {
        EXPECT_FALSE(grid.normalised(x, y)) << x << "," << y;
        EXPECT_FALSE(grid.landingFractions(x, y, 1356, 848)) << x << "," << y;
    }
}

// A point on the grid lands on the display pixel it rounds to once scaled to the display, the far edges on the
// last pixel.
TEST(ScreenSpaceTest, APointLandsOnTheDisplayPixelItRoundsTo) {
    const struct {
        ScreenSpace grid;
        double displayWidth, displayHeight;
        double x, y;
        int pixelX, pixelY;
    } cases[] = {
        // The grid is the display, pixel for pixel.
        {{1356, 848}, 1356, 848, 0, 0, 0, 0},
        {{1356, 848}, 1356, 848, 0.49, 0.5, 0, 1},
        {{1356, 848}, 1356, 848, 678, 212, 678, 212},
        {{1356, 848}, 1356, 848, 10.7, 847.4, 11, 847},
        {{1356, 848}, 1356, 848, 1355.5, 847.5, 1355, 847},
        {{1356, 848}, 1356, 848, 1356, 848, 1355, 847},
        {{1356, 848}, 1356, 848, 1355.49, 0, 1355, 0},
        // The grid of a 1440 x 900 display: 1.062 display pixels to a grid pixel.
        {{1356, 848}, 1440, 900, 10.7, 847.4, 11, 899},
        {{1356, 848}, 1440, 900, 500.4, 300.4, 531, 319},
        {{1356, 848}, 1440, 900, 1356, 848, 1439, 899},
        // The grid of a 1920 x 1080 display: 1.343 display pixels to a grid pixel.
        {{1430, 804}, 1920, 1080, 100.4, 50.3, 135, 68},
        {{1430, 804}, 1920, 1080, 0.4, 0.3, 1, 0},
    };
    for (const auto& c : cases) {
        const auto lands = c.grid.landingFractions(c.x, c.y, c.displayWidth, c.displayHeight);
        ASSERT_TRUE(lands) << c.x << "," << c.y;
        EXPECT_EQ(lands->first, float(c.pixelX / c.displayWidth)) << c.x << "," << c.y << " on " << c.displayWidth;
        EXPECT_EQ(lands->second, float(c.pixelY / c.displayHeight)) << c.x << "," << c.y << " on " << c.displayWidth;
    }
}

// An agent points at a pixel of the screenshot; the toolbox turns the normalised point into display points.
// Whatever the rounding of the grid, that must land on the spot the screenshot showed at that pixel.
TEST(ScreenSpaceTest, ScreenshotPointsMapBackToTheDisplayPointsTheyShow) {
    for (const auto& [width, height] : std::vector<std::pair<double, double>>{
             {1440, 900}, {1920, 1080}, {5120, 2880}, {1280, 800}, {800, 2000}, {1366, 768}, {3440, 1440}}) {
        const auto grid = ScreenSpace::forDisplay(width, height);
        const double scaleX = grid.width / width;
        const double scaleY = grid.height / height;
        for (const auto& [px, py] : std::vector<std::pair<double, double>>{
                 {0, 0}, {width, height}, {width / 2, height / 3}, {1, height - 1}, {width - 0.5, 7}}) {
            // The pixel at which the screenshot shows display point (px, py).
            const auto fraction = grid.normalised(px * scaleX, py * scaleY);
            ASSERT_TRUE(fraction) << width << "x" << height << " at " << px << "," << py;
            EXPECT_NEAR(fraction->first * width, px, 1e-3 * width);
            EXPECT_NEAR(fraction->second * height, py, 1e-3 * height);
            EXPECT_NEAR(fraction->first * width, px, 0.01);
            EXPECT_NEAR(fraction->second * height, py, 0.01);
        }
    }
}

TEST(KeyComboTest, ParsesKeysAndModifiers) {
    struct Case {
        std::string text;
        KeyCombo combo;
    };
    for (const auto& [text, expected] : {
             Case{"cmd+shift+t", combo(cmd | shift, 23)},
             Case{" Cmd + C ", combo(cmd, 6)},
             Case{"F5", combo(0, 62)},
             Case{"f1", combo(0, 58)},
             Case{"f12", combo(0, 69)},
             Case{"cmd++", combo(cmd, 46)},
             Case{"t+cmd", combo(cmd, 23)},
             Case{"cmd+cmd+command+t", combo(cmd, 23)},
             Case{"super+meta+alt+opt+option+control+ctrl+x", combo(cmd | opt | ctrl, 27)},
             Case{"return", combo(0, 40)},
             Case{"enter", combo(0, 40)},
             Case{"esc", combo(0, 41)},
             Case{"backspace", combo(0, 42)},
             Case{"forwarddelete", combo(0, 76)},
             Case{"pagedown", combo(0, 78)},
             Case{"ctrl+option+right", combo(ctrl | opt, 79)},
             Case{"up", combo(0, 82)},
             Case{"space", combo(0, 44)},
             Case{"a", combo(0, 4)},
             Case{"z", combo(0, 29)},
             Case{"1", combo(0, 30)},
             Case{"9", combo(0, 38)},
             Case{"0", combo(0, 39)},
             Case{"\\", combo(0, 49)},
             Case{"shift+/", combo(shift, 56)},
             Case{"`", combo(0, 53)},
             Case{"\t cmd\t+\xC2\xA0" "v", combo(cmd, 25)},
         }) {
        EXPECT_EQ(KeyCombo::parse(text), expected) << text;
    }
}

TEST(KeyComboTest, FailuresNameTheFirstProblem) {
    struct Case {
        std::string text;
        KeyCombo::ParseError::Kind kind;
        std::string description;
    };
    using Kind = KeyCombo::ParseError::Kind;
    for (const auto& [text, kind, description] : {
             Case{"", Kind::empty, "no key given"},
             Case{"   ", Kind::empty, "no key given"},
             Case{"ctrl", Kind::noKey, "only modifiers given; name a key too, such as cmd+c"},
             Case{"cmd+shift", Kind::noKey, "only modifiers given; name a key too, such as cmd+c"},
             Case{"a+b", Kind::unknownKey, "unknown key \"b\""},
             Case{"hyper+x", Kind::unknownKey, "unknown key \"hyper\""},
             Case{"+", Kind::unknownKey, "unknown key \"\""},
             Case{"cmd+", Kind::unknownKey, "unknown key \"\""},
             Case{"F13", Kind::unknownKey, "unknown key \"f13\""},
             Case{"cmd+\xC3\x89", Kind::unknownKey, "unknown key \"\xC3\xA9\""},
             Case{"cmd+\n", Kind::unknownKey, "unknown key \"\n\""},
             Case{"x+hyper+cmd", Kind::unknownKey, "unknown key \"hyper\""},
         }) {
        try {
            KeyCombo::parse(text);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const KeyCombo::ParseError& error) {
            EXPECT_EQ(error.kind(), kind) << text;
            EXPECT_EQ(error.what(), description) << text;
        }
    }
}

TEST(KeyComboTest, DescriptionWritesModifiersInFixedOrder) {
    struct Case {
        KeyCombo combo;
        std::string text;
    };
    for (const auto& [c, text] : {
             Case{combo(cmd | shift, 23), "shift+cmd+t"},
             Case{combo(ctrl | opt, 79), "ctrl+option+right"},
             Case{combo(0, 100), "0x64"},
             Case{combo(0, 5), "b"},
             Case{combo(0, 46), "="},
             Case{combo(0, 50), "0x32"},
             Case{combo(0, 0x1234), "0x1234"},
             Case{combo(cmd | shift | ctrl | opt, 62), "ctrl+option+shift+cmd+f5"},
             Case{combo(cmd | InputEvent::Modifiers::capsLock, 39), "cmd+0"},
         }) {
        EXPECT_EQ(c.description(), text);
    }
    // Every description parses back to the same combination.
    for (const KeyCombo& c : {combo(cmd | shift, 23), combo(ctrl, 40), combo(0, 41), combo(opt, 42), combo(0, 52)})
        EXPECT_EQ(KeyCombo::parse(c.description()), c) << c.description();
}

TEST(AgentActionTest, SummariesForTheLog) {
    struct Case {
        AgentAction action;
        std::string withText;
        std::string withoutText;
    };
    using A = AgentAction;
    for (const auto& [action, withText, withoutText] : std::vector<Case>{
             {A::Click{100.7, 200.2, InputEvent::Button::left, 2, InputEvent::Modifiers{cmd | shift}},
              "click left (100, 200) \u00D72 with shift+cmd", "click left (100, 200) \u00D72 with shift+cmd"},
             {A::Click{100.7, 200.2, InputEvent::Button::left, 1, {}}, "click left (100, 200)", "click left (100, 200)"},
             {A::Click{-0.5, 3, InputEvent::Button::middle, 1, {}}, "click middle (0, 3)", "click middle (0, 3)"},
             {A::MovePointer{5, 6}, "move pointer (5, 6)", "move pointer (5, 6)"},
             {A::Scroll{1, 2, 0, -3}, "scroll 0, -3 at (1, 2)", "scroll 0, -3 at (1, 2)"},
             {A::Drag{1, 2, 3.9, 4}, "drag (1, 2) to (3, 4)", "drag (1, 2) to (3, 4)"},
             {A::Key{combo(cmd, 6)}, "key cmd+c", "key cmd+c"},
             {A::TypeText{"h\xC3\xA9llo"}, "type \"h\xC3\xA9llo\"", "type 5 characters"},
             {A::TypeText{"e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}, "type \"e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\"",
              "type 2 characters"},
             {A::OpenApp{"Safari"}, "open Safari", "open Safari"},
             {A::FocusApp{"Mail", std::nullopt}, "focus Mail", "focus Mail"},
             {A::FocusApp{"Mail", "Inbox"}, "focus Mail window \"Inbox\"", "focus Mail window \"Inbox\""},
             {A::UiTree{std::nullopt, 15, false}, "ui tree of frontmost app to depth 15",
              "ui tree of frontmost app to depth 15"},
             {A::UiTree{"Finder", 3, true}, "ui tree of Finder to depth 3", "ui tree of Finder to depth 3"},
             {A::FindElements{"OK", std::nullopt, "AXButton"}, "find \"OK\" in frontmost app",
              "find \"OK\" in frontmost app"},
             {A::FindElements{"OK", "Notes", std::nullopt}, "find \"OK\" in Notes", "find \"OK\" in Notes"},
             {A::PressElement{7, std::nullopt}, "press element 7", "press element 7"},
             {A::PressElement{7, "AXShowMenu"}, "press element 7 (AXShowMenu)", "press element 7 (AXShowMenu)"},
             {A::SetElementValue{3, "ab"}, "set element 3 to \"ab\"", "set element 3 (2 characters)"},
             {A::SetClipboard{"x"}, "set clipboard to \"x\"", "set clipboard (1 characters)"},
             {A::Screenshot{}, "screenshot", "screenshot"},
             {A::ListApps{}, "list apps", "list apps"},
             {A::GetClipboard{}, "read clipboard", "read clipboard"},
         }) {
        EXPECT_EQ(action.summary(true), withText);
        EXPECT_EQ(action.summary(false), withoutText);
    }
}

TEST(AgentActionTest, OnlyLookingActionsChangeNothing) {
    using A = AgentAction;
    for (const AgentAction& action : {A(A::UiTree{}), A(A::FindElements{"x", {}, {}}), A(A::Screenshot{}),
                                      A(A::ListApps{}), A(A::GetClipboard{})})
        EXPECT_FALSE(action.changesThings()) << action.summary(true);
    for (const AgentAction& action :
         {A(A::Click{}), A(A::MovePointer{}), A(A::Scroll{}), A(A::Drag{}), A(A::Key{}), A(A::TypeText{"a"}),
          A(A::OpenApp{"a"}), A(A::FocusApp{"a", {}}), A(A::PressElement{1, {}}), A(A::SetElementValue{1, ""}),
          A(A::SetClipboard{""})})
        EXPECT_TRUE(action.changesThings()) << action.summary(true);
}

TEST(AgentActionTest, EqualityComparesCaseAndFields) {
    using A = AgentAction;
    EXPECT_EQ(A(A::MovePointer{1, 2}), A(A::MovePointer{1, 2}));
    EXPECT_NE(A(A::MovePointer{1, 2}), A(A::MovePointer{2, 1}));
    EXPECT_NE(A(A::OpenApp{"x"}), A(A::TypeText{"x"}));
    EXPECT_NE(A(A::Screenshot{}), A(A::ListApps{}));
}

TEST(AgentToolErrorTest, DescriptionsAreTheAgentsTexts) {
    struct Case {
        AgentToolError error;
        std::string text;
    };
    for (const auto& [error, text] : std::vector<Case>{
             {AgentToolError::offScreen(1500.9, -3.7, ScreenSpace{1356, 848}),
              "(1500.9, -3.7) is outside the 1356x848 screenshot."},
             {AgentToolError::noDisplay(),
              "There is no display to act on: every screen of this computer is switched off or unplugged."},
             {AgentToolError::captureFailed("no display"), "The screenshot failed: no display"},
             {AgentToolError::noSuchApp("Safar", {"Finder", "Mail"}),
              "No running app matches \"Safar\". Running: Finder, Mail"},
             {AgentToolError::appLaunchFailed("cannot start"), "cannot start"},
             {AgentToolError::elementFailed("element 9 is gone"), "element 9 is gone"},
             {AgentToolError::paused("paused"), "paused"},
             {AgentToolError::locked(),
              "The Mac's screen is locked. Someone has to unlock it; agents are not allowed to."},
             {AgentToolError::noScreenRecording(),
              "Vantory Server does not have Screen Recording permission on this Mac."},
             {AgentToolError::noAccessibility(),
              "Vantory Server does not have Accessibility permission on this Mac, so it cannot use the mouse, "
              "keyboard or other apps' UI."},
         }) {
        EXPECT_EQ(error.what(), text);
    }
}

TEST(AgentTextTest, CountsUserPerceivedCharactersAndTrims) {
    EXPECT_EQ(AgentText::characterCount(""), 0u);
    EXPECT_EQ(AgentText::characterCount("abc"), 3u);
    EXPECT_EQ(AgentText::characterCount("\r\n"), 1u);
    EXPECT_EQ(AgentText::characterCount("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"), 1u);
    EXPECT_EQ(AgentText::characterCount("a\xFF" "b"), 3u);
    EXPECT_EQ(AgentText::trimmingWhiteSpace("\n \t\xE3\x80\x80 Safari \r\n"), "Safari");
    EXPECT_EQ(AgentText::trimmingBlanks("\t a \n"), "a \n");
    EXPECT_EQ(AgentText::lowerCased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(AgentText::wholeNumber(1e20), "100000000000000000000");
    EXPECT_EQ(AgentText::wholeNumber(-2.9), "-2");
}

// A point an agent sent is named as it sent it, in the shortest form that reads back as the same number: a huge
// one in a few characters, not hundreds of digits.
TEST(AgentTextTest, NumbersAreWrittenAsGivenAndShort) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-0.4, "-0.4"},
        {5, "5"},
        {1356.5, "1356.5"},
        {-1.7, "-1.7"},
        {800.01, "800.01"},
        {1280, "1280"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e308, "1e+308"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {1e-300, "1e-300"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentText::number(c.value), c.text);
        EXPECT_LE(AgentText::number(c.value).size(), 24u);
    }
}

} // namespace
} // namespace quillmoor
