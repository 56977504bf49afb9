// The toolbox's rules on fakes of the platform (a 1440 × 900 display, a recording event poster, an in-memory
// app list and accessibility tree), with its pauses in virtual time: the gate, points outside the grid, the
// events each input action posts, screenshots, apps and the clipboard.

#include "core/agents/AgentClipboard.hpp"
#include "core/agents/AgentToolError.hpp"
#include "core/agents/DesktopToolbox.hpp"
#include "platform/base/KeyMap.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/FakeAccessibility.hpp"
#include "testing/FakeDisplays.hpp"
#include "testing/FakeSnapshotter.hpp"
#include "testing/FakeWorkspace.hpp"
#include "testing/RecordingPoster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <variant>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccessibility;
using testing::FakeWorkspace;
using testing::Posted;

using testing::RecordingPoster;

std::shared_ptr<testing::FakeDisplays> oneDisplay() {
    auto displays = std::make_shared<testing::FakeDisplays>();
    displays->add(1, {0, 0, 1440, 900});
    return displays;
}

struct MemoryClipboard final : AgentClipboard {
    std::optional<std::string> held;
    std::optional<std::string> text() override { return held; }
    void setText(const std::string& text) override { held = text; }
};

struct Outcome {
    std::optional<std::string> text;
    std::string error;
    std::optional<AgentToolError::Kind> kind;
};

class DesktopToolboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace->running = {
            {10, "Text Editor", "org.gnome.TextEditor", ActivationPolicy::regular, true, false, {{1, "notes.txt"}}},
            {11, "Calculator", std::nullopt, ActivationPolicy::regular, false, true, {{2, "Calc"}, {3, "History"}}},
            {12, "panel", std::nullopt, ActivationPolicy::accessory, false, false, {{4, ""}}},
        };
        workspace->installed = {{"org.gnome.Terminal", "org.gnome.Terminal.desktop", "Terminal", "/x/t.desktop"}};
        access->apps[10] = "app";
        FakeAccessibility::Element app, window;
        app.values.role = "AXApplication";
        app.children = {"window"};
        window.values.role = "AXWindow";
        window.values.title = std::string("notes.txt");
        window.values.frame = DisplayRect{720, 450, 360, 225};
        access->add("app", app);
        access->add("window", window);
        makeToolbox();
    }

    void makeToolbox() {
        AgentToolboxHooks hooks;
        hooks.pausedReason = [this]() -> std::optional<std::string> {
            return paused ? std::optional<std::string>("A person is using this Mac.") : std::nullopt;
        };
        hooks.prepare = [this](std::function<void()> done) {
            ++preparations;
            done();
        };
        hooks.workingDisplaySize = [this] { return ownDisplay; };
        toolbox = DesktopToolbox::make({displays, snapshotter, poster, access, workspace, clipboard, clock}, hooks);
    }

    // Runs the action and lets virtual time pass whenever the toolbox waits. With `stopAfter`, the call is
    // stopped once that many events have been posted (none: before it starts).
    Outcome run(const AgentAction& action, std::optional<std::size_t> stopAfter = std::nullopt,
                bool stopFirst = false) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        std::stop_source stop;
        if (stopFirst) stop.request_stop();
        toolbox->perform(action, stop.get_token(), [promise](std::optional<std::string> text, std::exception_ptr error) {
            Outcome outcome{std::move(text), {}, std::nullopt};
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const AgentToolError& failure) {
                    outcome.error = failure.what();
                    outcome.kind = failure.kind();
                } catch (const std::exception& failure) {
                    outcome.error = failure.what();
                }
            }
            promise->set_value(std::move(outcome));
        });
        while (future.wait_for(0s) != std::future_status::ready) {
            if (stopAfter && poster->all().size() >= *stopAfter) stop.request_stop();
            if (clock->pendingTimers() > 0) {
                clock->advance(1ms);
            } else {
                std::this_thread::yield();
            }
        }
        return future.get();
    }

    // The text of a screenshot that fails; empty when it succeeds.
    std::string screenshotError() {
        std::promise<std::string> outcome;
        toolbox->screenshot([&](std::optional<AgentScreenshot>, std::exception_ptr error) {
            try {
                if (error) std::rethrow_exception(error);
                outcome.set_value("");
            } catch (const std::exception& failure) {
                outcome.set_value(failure.what());
            }
        });
        return outcome.get_future().get();
    }

    std::shared_ptr<testing::FakeDisplays> displays = oneDisplay();
    std::shared_ptr<testing::FakeSnapshotter> snapshotter = std::make_shared<testing::FakeSnapshotter>();
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    std::shared_ptr<FakeAccessibility> access = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::atomic<bool> paused{false};
    std::atomic<int> preparations{0};
    std::optional<DisplaySize> ownDisplay;
    std::shared_ptr<DesktopToolbox> toolbox;
};

KeyEvent key(std::uint16_t usage, bool down, std::uint64_t flags) {
    return KeyEvent{*KeyMap::cgKeyCode(usage), down, {}, flags};
}

TEST_F(DesktopToolboxTest, PointsMapOntoTheDisplayAndPointsOffTheGridPostNothing) {
    EXPECT_EQ(toolbox->screenSpace(), (ScreenSpace{1356, 848}));
    AgentAction::Click click{678, 424};
    click.count = 3;
    click.modifiers.rawValue = InputEvent::Modifiers::command;
    EXPECT_FALSE(run(click).text);
    const auto posted = poster->all();
    ASSERT_EQ(posted.size(), 7u) << "one move and three down/up pairs";
    const auto& move = std::get<MouseEvent>(posted[0]);
    EXPECT_EQ(move.type, MouseEventType::mouseMoved);
    EXPECT_DOUBLE_EQ(move.x, 720);
    EXPECT_DOUBLE_EQ(move.y, 450);
    for (int i = 0; i < 3; ++i) {
        const auto& down = std::get<MouseEvent>(posted[std::size_t(1 + 2 * i)]);
        EXPECT_EQ(down.type, MouseEventType::leftMouseDown);
        EXPECT_EQ(down.clickState, i + 1);
        EXPECT_EQ(down.flags, EventFlags::control) << "cmd holds Control here";
    }

    const struct {
        AgentAction action;
        std::string want;
    } outside[] = {
        {AgentAction::Click{1357, 10}, "(1357, 10) is outside the 1356x848 screenshot."},
        {AgentAction::MovePointer{-0.5, 10}, "(-0.5, 10) is outside the 1356x848 screenshot."},
        {AgentAction::Click{1356.5, 10}, "(1356.5, 10) is outside the 1356x848 screenshot."},
        {AgentAction::MovePointer{1e308, 10}, "(1e+308, 10) is outside the 1356x848 screenshot."},
        {AgentAction::Scroll{5, 900, 0, 3}, "(5, 900) is outside the 1356x848 screenshot."},
        {AgentAction::Drag{10, 10, 2000, 20}, "(2000, 20) is outside the 1356x848 screenshot."},
    };
    for (const auto& c : outside) {
        const Outcome outcome = run(c.action);
        EXPECT_EQ(outcome.error, c.want);
        EXPECT_EQ(outcome.kind, AgentToolError::Kind::offScreen);
    }
    EXPECT_EQ(poster->all().size(), 7u);
}

// A point is on the grid as given, edges included; one on it lands on the pixel it rounds to, and the far edges
// on the last pixel, so that a point on the screenshot always lands on a pixel the screenshot shows. Here the
// grid is the display, pixel for pixel.
TEST_F(DesktopToolboxTest, PointsAreCheckedAsGivenAndLandOnThePixelTheyRoundTo) {
    displays->setBounds(1, {0, 0, 1280, 800});
    const struct {
        double x, y;
        std::optional<std::pair<double, double>> lands;
        std::string refusal;
    } cases[] = {
        {0, 0, std::pair{0.0, 0.0}, ""},
        {10.7, 0.2, std::pair{11.0, 0.0}, ""},
        {0.4, 799.5, std::pair{0.0, 799.0}, ""},
        {1279.5, 400, std::pair{1279.0, 400.0}, ""},
        {1280, 800, std::pair{1279.0, 799.0}, ""},
        {1280, 0, std::pair{1279.0, 0.0}, ""},
        {0, 800, std::pair{0.0, 799.0}, ""},
        {10.7, -0.2, std::nullopt, "(10.7, -0.2) is outside the 1280x800 screenshot."},
        {-0.4, 5, std::nullopt, "(-0.4, 5) is outside the 1280x800 screenshot."},
        {1280.4, 5, std::nullopt, "(1280.4, 5) is outside the 1280x800 screenshot."},
        {-1.7, 5, std::nullopt, "(-1.7, 5) is outside the 1280x800 screenshot."},
        {5, 800.01, std::nullopt, "(5, 800.01) is outside the 1280x800 screenshot."},
        {-0.01, -0.01, std::nullopt, "(-0.01, -0.01) is outside the 1280x800 screenshot."},
        {1280.9, 800.9, std::nullopt, "(1280.9, 800.9) is outside the 1280x800 screenshot."},
    };
    for (const auto& c : cases) {
        const std::size_t before = poster->all().size();
        const Outcome outcome = run(AgentAction::MovePointer{c.x, c.y});
        EXPECT_EQ(outcome.error, c.refusal) << c.x << "," << c.y;
        const auto posted = poster->all();
        ASSERT_EQ(posted.size(), before + (c.lands ? 1 : 0)) << c.x << "," << c.y;
        if (!c.lands) continue;
        const auto& move = std::get<MouseEvent>(posted.back());
        EXPECT_NEAR(move.x, c.lands->first, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(move.y, c.lands->second, 1e-3) << c.x << "," << c.y;
    }
}

// On a grid smaller than the display a grid pixel covers more than one display pixel: the point is scaled to the
// display first and lands on the display pixel it rounds to there, the far edges on the last one.
TEST_F(DesktopToolboxTest, OnAScaledGridPointsAreScaledBeforeTheyAreRounded) {
    displays->setBounds(1, {0, 0, 1920, 1080});
    ASSERT_EQ(toolbox->screenSpace(), (ScreenSpace{1430, 804}));
    const struct {
        double x, y;
        double landsX, landsY;
    } cases[] = {
        {100.4, 50.3, 135, 68},       // 134.8, 67.6 on the display; the grid's own pixels would give 134.3, 67.2
        {0, 0, 0, 0},
        {0.3, 0.3, 0, 0},             // 0.4 on the display
        {0.4, 0.4, 1, 1},             // 0.54 on the display
        {715, 402, 960, 540},
        {1429.6, 803.6, 1919, 1079},  // past the last pixel's middle: the last pixel
        {1430, 804, 1919, 1079},
    };
    for (const auto& c : cases) {
        const std::size_t before = poster->all().size();
        const Outcome outcome = run(AgentAction::MovePointer{c.x, c.y});
        EXPECT_EQ(outcome.error, "") << c.x << "," << c.y;
        const auto posted = poster->all();
        ASSERT_EQ(posted.size(), before + 1) << c.x << "," << c.y;
        const auto& move = std::get<MouseEvent>(posted.back());
        EXPECT_NEAR(move.x, c.landsX, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(move.y, c.landsY, 1e-3) << c.x << "," << c.y;
    }
}

// With the screen's only output switched off there is nothing to point at: every action with a point, and a
// screenshot, says so instead of measuring the point against a grid of no display.
TEST_F(DesktopToolboxTest, WithoutADisplayPointsAreRefusedForWhatTheyAre) {
    displays->unplug(1);
    const std::string refusal =
        "There is no display to act on: every screen of this computer is switched off or unplugged.";
    for (const AgentAction& action : std::vector<AgentAction>{
             AgentAction::MovePointer{5, 5}, AgentAction::Click{0, 0}, AgentAction::Scroll{1, 1, 0, 3},
             AgentAction::Drag{0, 0, 1, 1}}) {
        const Outcome outcome = run(action);
        EXPECT_EQ(outcome.error, refusal) << action.summary(false);
        EXPECT_EQ(outcome.kind, AgentToolError::Kind::noDisplay) << action.summary(false);
    }
    EXPECT_EQ(poster->all().size(), 0u);
    EXPECT_EQ(screenshotError(), refusal);
}

TEST_F(DesktopToolboxTest, KeysScrollsAndDragsPostTheirEventsInOrder) {
    const auto combo = KeyCombo::parse("cmd+shift+t");
    run(AgentAction::Key{combo});
    const std::uint64_t held = EventFlags::control | EventFlags::shift;
    const std::vector<Posted> keys{key(224, true, held), key(225, true, held), key(23, true, held),
                                   key(23, false, held), key(225, false, 0),  key(224, false, 0)};
    EXPECT_EQ(poster->all(), keys);

    poster->posted.clear();
    run(AgentAction::Scroll{678, 424, 0, 3});
    run(AgentAction::Scroll{678, 424, -2, 0});
    auto posted = poster->all();
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(std::get<ScrollEvent>(posted[1]).vertical, -120) << "down 3 notches of 40 points";
    EXPECT_EQ(std::get<ScrollEvent>(posted[3]).horizontal, 80) << "left is positive";

    poster->posted.clear();
    run(AgentAction::Drag{0, 0, 1356, 848});
    posted = poster->all();
    ASSERT_EQ(posted.size(), 23u) << "move, press, twenty steps, release";
    EXPECT_EQ(std::get<MouseEvent>(posted[1]).type, MouseEventType::leftMouseDown);
    EXPECT_EQ(std::get<MouseEvent>(posted[2]).type, MouseEventType::leftMouseDragged);
    // The far corner is the display's last pixel, 1439 of 1440.
    const double end = 1439;
    EXPECT_NEAR(std::get<MouseEvent>(posted[2]).x, end / 20, 1e-3) << "one twentieth of the way, in single precision";
    EXPECT_EQ(std::get<MouseEvent>(posted[22]).type, MouseEventType::leftMouseUp);
    EXPECT_NEAR(std::get<MouseEvent>(posted[22]).x, end, 1e-3);
}

// A combination one of whose modifiers no key can carry is refused, naming that modifier's key, with nothing of
// it pressed.
TEST_F(DesktopToolboxTest, ACombinationWhoseModifierNoKeyCarriesIsRefused) {
    poster->keyless = EventFlags::alternate;
    const Outcome outcome = run(AgentAction::Key{KeyCombo::parse("ctrl+option+f")});
    EXPECT_EQ(outcome.kind, AgentToolError::Kind::keyFailed);
    EXPECT_EQ(outcome.error,
              "Could not press ctrl+option+f: this keyboard has no Alt key, and no spare key is free to lend as one.");
    EXPECT_TRUE(poster->all().empty());

    EXPECT_FALSE(run(AgentAction::Key{KeyCombo::parse("ctrl+f")}).kind);
    EXPECT_EQ(poster->all().size(), 4u);
}

// A click asked with a modifier no key can carry is refused before the pointer moves: clicking without it would
// do something else than was asked (a plain click where a ctrl+click opens a link elsewhere).
TEST_F(DesktopToolboxTest, AClickWhoseModifierNoKeyCarriesIsRefused) {
    poster->keyless = EventFlags::alternate;
    AgentAction::Click click{10, 10};
    click.modifiers = InputEvent::Modifiers{InputEvent::Modifiers::option};
    const Outcome outcome = run(click);
    EXPECT_EQ(outcome.kind, AgentToolError::Kind::clickFailed);
    EXPECT_EQ(outcome.error, "Could not click: this keyboard has no Alt key, and no spare key is free to lend as one.");
    EXPECT_TRUE(poster->all().empty());

    click.modifiers = InputEvent::Modifiers{InputEvent::Modifiers::shift};
    EXPECT_FALSE(run(click).kind);
    EXPECT_FALSE(poster->mouse().empty());
}

TEST_F(DesktopToolboxTest, TheGateRefusesEverythingWhenLockedAndChangesWhilePaused) {
    paused = true;
    const struct {
        AgentAction action;
        bool runs;
    } cases[] = {
        {AgentAction::ListApps{}, true},         {AgentAction::UiTree{}, true},
        {AgentAction::FindElements{"notes"}, true}, {AgentAction::GetClipboard{}, true},
        {AgentAction::Click{1, 1}, false},       {AgentAction::SetClipboard{"x"}, false},
        {AgentAction::OpenApp{"Terminal"}, false}, {AgentAction::PressElement{1}, false},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.action);
        EXPECT_EQ(outcome.error.empty(), c.runs) << c.action.summary(true) << ": " << outcome.error;
        if (!c.runs) {
            EXPECT_EQ(outcome.error, "A person is using this Mac.");
        }
    }
    // The lock is read before the display is prepared: preparing it would wake the screen.
    workspace->locked = true;
    const int prepared = preparations;
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.action).kind, AgentToolError::Kind::locked) << c.action.summary(true);
    }
    EXPECT_EQ(screenshotError(), "The Mac's screen is locked. Someone has to unlock it; agents are not allowed to.");
    EXPECT_EQ(preparations, prepared);
    EXPECT_TRUE(poster->all().empty());
}

TEST_F(DesktopToolboxTest, TheGridIsTheAgentsOwnDisplaysOnceItIsPlanned) {
    ownDisplay = DisplaySize{1280, 800};
    EXPECT_EQ(toolbox->screenSpace(), (ScreenSpace{1280, 800}));
    ownDisplay.reset();
    EXPECT_EQ(toolbox->screenSpace(), (ScreenSpace{1356, 848}));
}

TEST_F(DesktopToolboxTest, TypingThatCannotGoOnFailsAndSaysWhere) {
    EXPECT_FALSE(run(AgentAction::TypeText{"ab"}).kind);
    poster->posted.clear();
    poster->untypable = U"\u2603";
    const Outcome outcome = run(AgentAction::TypeText{"ab\u2603c"});
    EXPECT_EQ(outcome.kind, AgentToolError::Kind::typingFailed);
    EXPECT_EQ(outcome.error,
              "Could not type \"\u2603\" (U+2603), character 3 of 4, so typing stopped there; the 2 before it were typed.");
    EXPECT_EQ(poster->all().size(), 4u) << "a and b went down and up, nothing after";

    // Characters of several code points count as one each, as the agent counts them.
    poster->posted.clear();
    const std::string flagAndJoined = "\U0001F1E9\U0001F1EA\U0001F469\u200D\U0001F4BB";
    EXPECT_EQ(run(AgentAction::TypeText{flagAndJoined + "\u2603!"}).error,
              "Could not type \"\u2603\" (U+2603), character 3 of 4, so typing stopped there; the 2 before it were "
              "typed.");
    EXPECT_EQ(poster->all().size(), 4u) << "the flag and the joined emoji went down and up, nothing after";

    // The count before it reads as a count: one was typed, none or several were.
    const struct {
        std::string text;
        std::string said;
    } counts[] = {
        {"\u2603", "character 1 of 1, so typing stopped there; the 0 before it were typed."},
        {"a\u2603b", "character 2 of 3, so typing stopped there; the 1 before it was typed."},
        {"abc\u2603", "character 4 of 4, so typing stopped there; the 3 before it were typed."},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(run(AgentAction::TypeText{c.text}).error, "Could not type \"\u2603\" (U+2603), " + c.said);
    }
}

// A stopped call (its agent cancelled it or went) ends at its next step, holding nothing down: a drag lets go of
// its button where it got to, a click posts no further click, a text no further character; one stopped before
// its turn posts nothing.
TEST_F(DesktopToolboxTest, AStoppedCallEndsAtItsNextStepWithNothingHeldDown) {
    const struct {
        AgentAction action;
        std::optional<std::size_t> stopAfter;
        std::size_t posted;
        std::string error;
    } cases[] = {
        // Move, press, three steps; then the button goes up at the third.
        {AgentAction::Drag{0, 0, 1356, 848}, 5, 6, "it stopped part-way."},
        {AgentAction::Click{10, 10, InputEvent::Button::left, 3, {}}, 3, 3, "it stopped part-way."},
        {AgentAction::TypeText{"abcdefghij"}, 6, 6,
         "typing stopped at character 4 of 10; the 3 before it were typed."},
        {AgentAction::TypeText{"abcdefghij"}, std::nullopt, 0, "it did not begin."},
        {AgentAction::Key{KeyCombo::parse("cmd+c")}, std::nullopt, 0, "it did not begin."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.summary(true));
        poster->posted.clear();
        const Outcome outcome = run(c.action, c.stopAfter, !c.stopAfter);
        EXPECT_EQ(outcome.kind, AgentToolError::Kind::stopped);
        EXPECT_EQ(outcome.error, c.error);
        const auto posted = poster->all();
        ASSERT_EQ(posted.size(), c.posted);
        if (const auto* drag = c.action.as<AgentAction::Drag>()) {
            const auto last = std::get<MouseEvent>(posted.back());
            const auto third = std::get<MouseEvent>(posted[4]);
            EXPECT_EQ(last.type, MouseEventType::leftMouseUp);
            EXPECT_EQ(std::pair(last.x, last.y), std::pair(third.x, third.y));
            EXPECT_LT(last.x, drag->toX);
        }
    }
}

TEST_F(DesktopToolboxTest, ScreenshotsArePngsOfTheGrid) {
    std::promise<AgentScreenshot> taken;
    toolbox->screenshot([&](std::optional<AgentScreenshot> shot, std::exception_ptr error) {
        ASSERT_FALSE(error);
        taken.set_value(*shot);
    });
    const AgentScreenshot shot = taken.get_future().get();
    EXPECT_EQ(shot.space, (ScreenSpace{1356, 848}));
    ASSERT_GT(shot.png.size(), 24u);
    EXPECT_EQ(std::string(shot.png.begin() + 1, shot.png.begin() + 4), "PNG");
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(shot.png[at]) << 24) | (shot.png[at + 1] << 16) | (shot.png[at + 2] << 8) | shot.png[at + 3];
    };
    EXPECT_EQ(be32(16), 1356u);
    EXPECT_EQ(be32(20), 848u);

    snapshotter->permitted = false;
    EXPECT_EQ(screenshotError(), "Vantory Server does not have Screen Recording permission on this Mac.");
}

TEST_F(DesktopToolboxTest, AppsAreListedOpenedAndFocused) {
    EXPECT_EQ(run(AgentAction::ListApps{}).text,
              "Text Editor (org.gnome.TextEditor), frontmost, 1 window\nCalculator (no bundle id), hidden, 2 windows");
    EXPECT_EQ(run(AgentAction::OpenApp{"calculator"}).text, "Calculator is frontmost");
    EXPECT_EQ(run(AgentAction::OpenApp{"Terminal"}).text, "opened Terminal");
    EXPECT_EQ(workspace->launched, std::vector<std::string>{"org.gnome.Terminal"});
    EXPECT_EQ(run(AgentAction::OpenApp{"Nothing"}).error,
              "No app named \"Nothing\" in /Applications, /System/Applications or ~/Applications, and no app has "
              "that bundle identifier.");
    EXPECT_EQ(run(AgentAction::FocusApp{"Calc", "hist"}).text,
              "Calculator is frontmost, window \"History\" raised");
    EXPECT_EQ(run(AgentAction::FocusApp{"Nothing"}).kind, AgentToolError::Kind::noSuchApp);

    poster->permitted = false;
    EXPECT_EQ(run(AgentAction::ListApps{}).text,
              "Text Editor (org.gnome.TextEditor), frontmost\nCalculator (no bundle id), hidden\n"
              "Terminal (org.gnome.Terminal)");
    EXPECT_EQ(run(AgentAction::OpenApp{"calculator"}).kind, AgentToolError::Kind::noAccessibility);
    EXPECT_EQ(run(AgentAction::UiTree{}).kind, AgentToolError::Kind::noAccessibility);
    EXPECT_FALSE(run(AgentAction::GetClipboard{}).kind);
}

TEST_F(DesktopToolboxTest, TreesShowFramesInScreenshotPixels) {
    EXPECT_EQ(run(AgentAction::UiTree{}).text,
              "App \"Text Editor\" (org.gnome.TextEditor), frontmost\n[1] AXWindow \"notes.txt\" @678,424 339x212");
    access->elements["window"].values.frame = DisplayRect{1440, 0, 10, 10};
    EXPECT_EQ(run(AgentAction::FindElements{"notes"}).text,
              "1 match for \"notes\" in Text Editor\n[1] AXWindow \"notes.txt\" offscreen");
}

TEST_F(DesktopToolboxTest, TheClipboardHoldsTextAndScreenshotActionsSayNothing) {
    EXPECT_EQ(run(AgentAction::GetClipboard{}).text, "(the clipboard holds no text)");
    EXPECT_EQ(run(AgentAction::SetClipboard{"héllo"}).text, "clipboard set");
    EXPECT_EQ(run(AgentAction::GetClipboard{}).text, "héllo");
    const Outcome shot = run(AgentAction::Screenshot{});
    EXPECT_FALSE(shot.text);
    EXPECT_TRUE(shot.error.empty());
}

} // namespace
} // namespace quillmoor
