#include "core/input/InputInjector.hpp"
#include "core/input/TextCharacters.hpp"
#include "testing/core/InputEvents.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/FakeDisplays.hpp"
#include "testing/RecordingPoster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

namespace quillmoor {
namespace {

using testing::key;
using testing::pointer;
using testing::scroll;

using namespace std::chrono_literals;
using testing::Posted;

using testing::RecordingPoster;

// Two displays side by side, the second one removable: one X screen cannot lose a display under a test.
class InputInjectorTest : public ::testing::Test {
protected:
    InputInjectorTest() {
        displays->add(1, {0, 0, 1440, 900});
        displays->add(2, {1440, -100, 800, 600});
    }

    std::shared_ptr<testing::FakeDisplays> displays = std::make_shared<testing::FakeDisplays>();
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    InputInjector injector{1, displays, poster, clock};

    std::int64_t pressAt(float x, float y) {
        injector.inject(pointer(InputEvent::Kind::pointerDown, x, y));
        return poster->mouse().back().clickState.value_or(-1);
    }
};

TEST_F(InputInjectorTest, PositionsAreClampedFractionsOfTheTargetDisplaysBounds) {
    struct Case {
        std::uint32_t display;
        float x, y;
        double wantX, wantY;
    } cases[] = {
        {1, -0.2f, 1.7f, 0, 900},
        {1, 0.5f, 0.25f, 720, 225},
        {1, 1.0f, 0.0f, 1440, 0},
        {2, 0.5f, 0.5f, 1840, 200},
        {2, -1.0f, 2.0f, 1440, 500},
    };
    for (const auto& c : cases) {
        injector.setDisplay(c.display);
        injector.inject(pointer(InputEvent::Kind::pointerMove, c.x, c.y));
        const MouseEvent moved = poster->mouse().back();
        EXPECT_DOUBLE_EQ(moved.x, c.wantX) << c.display << " " << c.x;
        EXPECT_DOUBLE_EQ(moved.y, c.wantY) << c.display << " " << c.y;
        EXPECT_EQ(moved.type, MouseEventType::mouseMoved);
    }
}

TEST_F(InputInjectorTest, ClickCountsRiseForQuickPressesAtOneSpotAndStartAgainOtherwise) {
    struct Step {
        Clock::Duration after;
        double dx, dy; // points from the first press
        std::int64_t want;
    } steps[] = {
        {0ms, 0, 0, 1},    {300ms, 0, 0, 2},   {300ms, 0, 0, 3},   {300ms, 0, 0, 3},   // capped at three
        {300ms, 6, 0, 1},  {300ms, 6, 0, 2},   {300ms, 1, 0, 1},                       // exactly 5 away
        {300ms, 1, 4.5, 2}, {500ms, 1, 4.5, 1}, {499ms, 1, 4.5, 2}, {300ms, 1, 9.5, 1}, // interval 0.5 s is too slow
    };
    // A display whose fractions of whole and half points are exact in single precision.
    displays->setBounds(1, {0, 0, 1024, 1024});
    for (const auto& s : steps) {
        clock->advance(s.after);
        const float x = 0.5f + float(s.dx / 1024), y = 0.5f + float(s.dy / 1024);
        const auto state = pressAt(x, y);
        EXPECT_EQ(state, s.want) << "press " << s.dx << "," << s.dy << " after " << s.after.count();
        injector.inject(pointer(InputEvent::Kind::pointerUp, x, y));
        EXPECT_EQ(poster->mouse().back().clickState, s.want) << "the release carries the press's count";
    }
}

TEST_F(InputInjectorTest, ButtonsMapToTheirDownUpAndDragTypes) {
    struct Case {
        InputEvent::Button button;
        MouseEventType down, up, dragged;
        MouseButtonNumber number;
    } cases[] = {
        {InputEvent::Button::left, MouseEventType::leftMouseDown, MouseEventType::leftMouseUp,
         MouseEventType::leftMouseDragged, MouseButtonNumber::left},
        {InputEvent::Button::right, MouseEventType::rightMouseDown, MouseEventType::rightMouseUp,
         MouseEventType::rightMouseDragged, MouseButtonNumber::right},
        {InputEvent::Button::middle, MouseEventType::otherMouseDown, MouseEventType::otherMouseUp,
         MouseEventType::otherMouseDragged, MouseButtonNumber::center},
    };
    for (const auto& c : cases) {
        injector.inject(pointer(InputEvent::Kind::pointerDown, 0.1f, 0.1f, c.button));
        injector.inject(pointer(InputEvent::Kind::pointerMove, 0.2f, 0.2f));
        injector.inject(pointer(InputEvent::Kind::pointerUp, 0.2f, 0.2f, c.button));
        injector.inject(pointer(InputEvent::Kind::pointerMove, 0.3f, 0.3f));
        const auto m = poster->mouse();
        ASSERT_GE(m.size(), 4u);
        const auto* last = &m[m.size() - 4];
        EXPECT_EQ(last[0].type, c.down);
        EXPECT_EQ(last[0].button, c.number);
        EXPECT_EQ(last[1].type, c.dragged);
        EXPECT_EQ(last[1].button, c.number);
        EXPECT_FALSE(last[1].clickState);
        EXPECT_EQ(last[2].type, c.up);
        EXPECT_EQ(last[2].button, c.number);
        EXPECT_EQ(last[3].type, MouseEventType::mouseMoved);
        EXPECT_EQ(last[3].button, MouseButtonNumber::left);
    }
}

TEST_F(InputInjectorTest, AnUpForAButtonNotHeldIsStillPosted) {
    injector.inject(pointer(InputEvent::Kind::pointerUp, 0.5f, 0.5f, InputEvent::Button::right));
    ASSERT_EQ(poster->mouse().size(), 1u);
    EXPECT_EQ(poster->mouse()[0].type, MouseEventType::rightMouseUp);
    EXPECT_EQ(poster->mouse()[0].clickState, 1);
}

TEST_F(InputInjectorTest, EveryEventIsDroppedWhileTheDisplayIsGoneAndHeldButtonsStay) {
    injector.inject(pointer(InputEvent::Kind::pointerDown, 0.5f, 0.5f));
    poster->posted.clear();
    displays->unplug(1);
    for (const auto& e : {pointer(InputEvent::Kind::pointerMove, 0.1f, 0.1f),
                          pointer(InputEvent::Kind::pointerUp, 0.1f, 0.1f), scroll(0.1f, 0.1f),
                          key(InputEvent::Kind::keyDown, 4), key(InputEvent::Kind::keyUp, 4)})
        injector.inject(e);
    EXPECT_TRUE(poster->posted.empty());
    displays->setBounds(1, {0, 0, 0, 900}); // present but empty is as good as gone
    injector.inject(pointer(InputEvent::Kind::pointerMove, 0.1f, 0.1f));
    EXPECT_TRUE(poster->posted.empty());

    // The press before the loss is still held, at its own position.
    injector.releaseAll();
    ASSERT_EQ(poster->mouse().size(), 1u);
    EXPECT_EQ(poster->mouse()[0], (MouseEvent{MouseEventType::leftMouseUp, MouseButtonNumber::left, 720, 450,
                                              std::nullopt, 0}));
}

TEST_F(InputInjectorTest, PointerEventsWithCoordinatesThatAreNoNumbersAreDropped) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto kind : {InputEvent::Kind::pointerMove, InputEvent::Kind::pointerDown, InputEvent::Kind::pointerUp})
        for (const auto& [x, y] : {std::pair{nan, 0.5f}, {0.5f, inf}, {-inf, 0.5f}}) injector.inject(pointer(kind, x, y));
    EXPECT_TRUE(poster->posted.empty());
    injector.releaseAll();
    EXPECT_TRUE(poster->posted.empty()) << "a dropped press holds no button";
}

TEST_F(InputInjectorTest, ScrollDeltasAreFractionsOfTheDisplayRoundedHalfAwayFromZero) {
    // 1024 wide, so that halves of a point are exact fractions of the width.
    displays->setBounds(1, {0, 0, 1024, 800});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float scrollX, scrollY;
        std::optional<ScrollEvent> want;
    } cases[] = {
        {0, 0.001f, ScrollEvent{1, 0, 0}},            // 0.8 rounds to 1
        {0, 0.0004f, std::nullopt},                   // 0.32 rounds to 0: nothing
        {-0.5f / 1024, 0, ScrollEvent{0, -1, 0}},     // -0.5 rounds away from zero
        {2.5f / 1024, 0, ScrollEvent{0, 3, 0}},       // and so does 2.5
        {-0.1f, 0.25f, ScrollEvent{200, -102, 0}},    // signs kept, each axis by its own extent
        {0, nan, std::nullopt},
        {0.1f, std::numeric_limits<float>::infinity(), std::nullopt},
        {0, 1e30f, std::nullopt}, // beyond 32 bits
    };
    for (const auto& c : cases) {
        poster->posted.clear();
        injector.inject(scroll(c.scrollX, c.scrollY));
        if (!c.want) {
            EXPECT_TRUE(poster->posted.empty()) << c.scrollX << " " << c.scrollY;
            continue;
        }
        ASSERT_EQ(poster->posted.size(), 1u) << c.scrollX << " " << c.scrollY;
        EXPECT_EQ(std::get<ScrollEvent>(poster->posted[0]), *c.want) << c.scrollX << " " << c.scrollY;
    }
}

// A device's keys are places on the keyboard.
TEST_F(InputInjectorTest, KeysGoThroughTheKeyMapAndModifiersBecomeFlags) {
    constexpr auto place = KeyEvent::Meaning::place;
    struct Case {
        InputEvent::Kind kind;
        std::uint16_t usage, modifiers;
        std::optional<KeyEvent> want;
    } cases[] = {
        {InputEvent::Kind::keyDown, 4, 0, KeyEvent{0, true, {}, 0, place}},
        {InputEvent::Kind::keyUp, 4, 0, KeyEvent{0, false, {}, 0, place}},
        {InputEvent::Kind::keyDown, 231, 8, KeyEvent{54, true, {}, 0x100000, place}},
        {InputEvent::Kind::keyDown, 40, 31, KeyEvent{36, true, {}, 0x1F0000, place}},
        {InputEvent::Kind::keyDown, 4, 0xFFE0, KeyEvent{0, true, {}, 0, place}}, // unnamed bits are ignored
        {InputEvent::Kind::keyDown, 4, 1 | 4, KeyEvent{0, true, {}, 0xA0000, place}},
        {InputEvent::Kind::keyDown, 57, 16, std::nullopt}, // Caps Lock itself
        {InputEvent::Kind::keyUp, 57, 0, std::nullopt},
        {InputEvent::Kind::keyDown, 50, 0, std::nullopt}, // no mapping
        {InputEvent::Kind::keyDown, 83, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        poster->posted.clear();
        injector.inject(key(c.kind, c.usage, c.modifiers));
        if (!c.want) {
            EXPECT_TRUE(poster->posted.empty()) << c.usage;
            continue;
        }
        ASSERT_EQ(poster->posted.size(), 1u) << c.usage;
        EXPECT_EQ(std::get<KeyEvent>(poster->posted[0]), *c.want) << c.usage;
    }
}

TEST_F(InputInjectorTest, PointerEventsCarryTheModifierFlags) {
    InputEvent e = pointer(InputEvent::Kind::pointerDown, 0.5f, 0.5f);
    e.modifiers.rawValue = InputEvent::Modifiers::shift | InputEvent::Modifiers::command;
    injector.inject(e);
    EXPECT_EQ(poster->mouse().back().flags, EventFlags::shift | EventFlags::command);
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOfEveryHeldButtonOnceAtTheLastPosition) {
    injector.releaseAll();
    EXPECT_TRUE(poster->posted.empty());

    InputEvent down = pointer(InputEvent::Kind::pointerDown, 0.5f, 0.5f);
    down.modifiers.rawValue = InputEvent::Modifiers::shift;
    injector.inject(down);
    injector.inject(pointer(InputEvent::Kind::pointerDown, 0.5f, 0.5f, InputEvent::Button::right));
    injector.inject(pointer(InputEvent::Kind::pointerMove, 0.25f, 0.5f));
    poster->posted.clear();

    injector.releaseAll();
    auto ups = poster->mouse();
    ASSERT_EQ(ups.size(), 2u);
    std::sort(ups.begin(), ups.end(), [](auto& a, auto& b) { return a.type < b.type; });
    EXPECT_EQ(ups[0], (MouseEvent{MouseEventType::leftMouseUp, MouseButtonNumber::left, 360, 450, std::nullopt, 0}));
    EXPECT_EQ(ups[1], (MouseEvent{MouseEventType::rightMouseUp, MouseButtonNumber::right, 360, 450, std::nullopt, 0}));

    poster->posted.clear();
    injector.releaseAll();
    EXPECT_TRUE(poster->posted.empty());
}

TEST_F(InputInjectorTest, ReTargetingKeepsHeldButtonsAndTheClickState) {
    pressAt(0.5f, 0.5f);
    injector.setDisplay(2);
    clock->advance(100ms);
    injector.inject(pointer(InputEvent::Kind::pointerMove, 0, 0));
    EXPECT_EQ(poster->mouse().back().type, MouseEventType::leftMouseDragged);
    EXPECT_EQ(poster->mouse().back().x, 1440);
}

// Runs `type` on its own thread and lets virtual time pass whenever it waits; returns how often it waited.
int typeInVirtualTime(InputInjector& injector, ManualClock& clock, std::string_view text, double interval) {
    std::atomic<bool> done{false};
    std::thread typist([&] {
        injector.type(text, interval);
        done = true;
    });
    int waits = 0;
    while (!done) {
        if (clock.pendingTimers() > 0) {
            clock.advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval)));
            ++waits;
        } else {
            std::this_thread::yield();
        }
    }
    typist.join();
    return waits;
}

KeyEvent textKey(bool down, std::u32string text) { return KeyEvent{0, down, std::move(text), 0}; }

TEST_F(InputInjectorTest, TypingPostsEachCharacterDownAndUpThenWaitsTheInterval) {
    const int waits = typeInVirtualTime(injector, *clock, "a\r\nb\t", 0.05);
    EXPECT_EQ(waits, 4);
    const std::vector<Posted> want{
        textKey(true, U"a"), textKey(false, U"a"),     KeyEvent{36, true, {}, 0}, KeyEvent{36, false, {}, 0},
        textKey(true, U"b"), textKey(false, U"b"),     KeyEvent{48, true, {}, 0}, KeyEvent{48, false, {}, 0},
    };
    EXPECT_EQ(poster->posted, want);
}

TEST_F(InputInjectorTest, TypingKeepsACharacterWholeAndWaitsNotAtAllWithoutAnInterval) {
    EXPECT_EQ(typeInVirtualTime(injector, *clock, "e\xCC\x81\n\r\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 0), 0);
    const std::vector<Posted> want{
        textKey(true, U"e\u0301"), textKey(false, U"e\u0301"), KeyEvent{36, true, {}, 0}, KeyEvent{36, false, {}, 0},
        KeyEvent{36, true, {}, 0}, KeyEvent{36, false, {}, 0}, textKey(true, U"\U0001F44D\U0001F3FD"),
        textKey(false, U"\U0001F44D\U0001F3FD"),
    };
    EXPECT_EQ(poster->posted, want);
}

TEST(TextCharacters, SplitsUtf8IntoUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::vector<std::u32string> want;
    } cases[] = {
        {"", {}},
        {"ab", {U"a", U"b"}},
        {"\r\n\n\r", {U"\r\n", U"\n", U"\r"}},
        {"\n\r\r\n", {U"\n", U"\r", U"\r\n"}},
        {"e\xCC\x81x", {U"e\u0301", U"x"}},
        {"\xC3\xA9", {U"\u00E9"}},
        {"\t\xCC\x81", {U"\t", U"\u0301"}}, // a mark never joins a control character
        {"e\xCC\xA3\xCC\x81!", {U"e\u0323\u0301", U"!"}},
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", {U"\U0001F1E9\U0001F1EA", U"\U0001F1EB"}}, // a flag
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB.", {U"\U0001F469\u200D\U0001F4BB", U"."}}, // joined emoji
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x92", {U"\u1112\u1161\u11AB", U"\u1112"}}, // Hangul letters
        {"a\xFF" "b", {U"a", U"\uFFFD", U"b"}},
        {"\xE2\x82", {U"\uFFFD", U"\uFFFD"}},   // cut short
        {"\xC0\xAF", {U"\uFFFD", U"\uFFFD"}},   // overlong
        {"\xED\xA0\x80", {U"\uFFFD", U"\uFFFD", U"\uFFFD"}}, // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(TextCharacters::split(c.text), c.want) << c.text;
}

} // namespace
} // namespace quillmoor
