#include "core/tests/x11/TestScreen.hpp"
#include "core/input/InputInjector.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "testing/core/InputEvents.hpp"
#include "platform/power/PowerManager.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11EventPoster.hpp"
#include "testing/x11/InputRecorder.hpp"
#include "testing/PrivateXServer.hpp"

#include <gtest/gtest.h>
#include <xcb/screensaver.h>
#include <xcb/xtest.h>

#include <chrono>
#include <thread>

namespace quillmoor {
namespace {

using testing::key;
using testing::pointer;
using testing::scroll;

using testing::InputRecorder;
using testing::PrivateXServer;
using Event = InputRecorder::Event;

using testing::screenHeight;
using testing::screenWidth;

// Keys are told by their keysyms: servers number them differently.
constexpr std::uint32_t keysymA = 'a', keysymB = 'b', keysymEacute = 0xE9, keysymTab = 0xFF09;
constexpr std::uint32_t shiftKeysym = 0xFFE1, capsLockKeysym = 0xFFE5, superKeysym = 0xFFEB, keysymT = 't';

std::vector<Event> only(const std::vector<Event>& events, std::initializer_list<std::uint8_t> types) {
    std::vector<Event> out;
    for (const auto& e : events)
        if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(e);
    return out;
}

class InputOnX : public ::testing::Test {
protected:
    PrivateXServer server{PrivateXServer::Kind::xvfb, screenWidth, screenHeight};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<X11Desktop> desktop = X11Desktop::open(server.displayName(), clock);
    InputRecorder recorder{server.displayName(), screenWidth, screenHeight};
    std::uint32_t display = desktop->displayList()->mainDisplayID().value_or(0);
    InputInjector injector{display, desktop->displayList(), desktop->eventPoster(), clock};

    /// What the window received since the last call, once the poster's requests have all reached the server.
    std::vector<Event> received() {
        xcb_connection_t* c = desktop->connection()->raw();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return recorder.take();
    }
    std::vector<Event> keyPresses() { return only(received(), {XCB_KEY_PRESS}); }
};

TEST_F(InputOnX, XTestIsThereSoInputIsPermitted) { EXPECT_TRUE(injector.isPermitted()); }

TEST_F(InputOnX, PressAndReleaseLandAsTheirXButtonAtThePixelOfTheFractions) {
    struct Case {
        InputEvent::Button button;
        std::uint8_t xButton;
        float x, y;
        int pixelX, pixelY;
    } cases[] = {
        {InputEvent::Button::left, 1, 0.25f, 0.5f, 160, 180},
        {InputEvent::Button::right, 3, 0.75f, 0.1f, 480, 36},
        {InputEvent::Button::middle, 2, -3.0f, 0.999f, 0, 359},
    };
    for (const auto& c : cases) {
        injector.inject(pointer(InputEvent::Kind::pointerDown, c.x, c.y, c.button));
        injector.inject(pointer(InputEvent::Kind::pointerUp, c.x, c.y, c.button));
        const auto buttons = only(received(), {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE});
        ASSERT_EQ(buttons.size(), 2u) << int(c.xButton);
        for (const auto& e : buttons) {
            EXPECT_EQ(e.detail, c.xButton);
            EXPECT_EQ(e.x, c.pixelX);
            EXPECT_EQ(e.y, c.pixelY);
        }
        EXPECT_EQ(buttons[0].type, XCB_BUTTON_PRESS);
        EXPECT_EQ(buttons[1].type, XCB_BUTTON_RELEASE);
    }
}

TEST_F(InputOnX, EveryPixelIsReachedByItsFraction) {
    // As the agents' grid gives fractions: a pixel's coordinate over the display's size, in single precision,
    // which often lands a hair below the pixel.
    std::vector<std::pair<int, int>> asked;
    for (int x = 0; x < screenWidth; ++x) {
        const int y = (x * 7) % screenHeight;
        asked.emplace_back(x, y);
        injector.inject(pointer(InputEvent::Kind::pointerMove, float(double(x) / screenWidth),
                                float(double(y) / screenHeight)));
    }
    std::vector<std::pair<int, int>> landed;
    for (const auto& e : only(received(), {XCB_MOTION_NOTIFY})) landed.emplace_back(e.x, e.y);
    EXPECT_EQ(landed, asked);
}

TEST_F(InputOnX, AMoveWhileAButtonIsHeldDragsAndReleaseAllLetsGo) {
    injector.inject(pointer(InputEvent::Kind::pointerDown, 0.1f, 0.1f));
    injector.inject(pointer(InputEvent::Kind::pointerMove, 0.5f, 0.5f));
    auto events = received();
    const auto motions = only(events, {XCB_MOTION_NOTIFY});
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back().x, 320);
    EXPECT_EQ(motions.back().y, 180);
    EXPECT_TRUE(motions.back().state & XCB_BUTTON_MASK_1);

    injector.releaseAll();
    const auto released = only(received(), {XCB_BUTTON_RELEASE});
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].detail, 1);
    EXPECT_EQ(released[0].x, 320);
}

TEST_F(InputOnX, ModifierFlagsArriveAsTheModifierStateOfTheKey) {
    struct Case {
        std::uint16_t modifiers;
        std::uint16_t state;
    } cases[] = {
        {InputEvent::Modifiers::shift | InputEvent::Modifiers::command, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4},
        {InputEvent::Modifiers::control | InputEvent::Modifiers::option, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1},
        {InputEvent::Modifiers::capsLock, XCB_MOD_MASK_LOCK},
        {0, 0},
    };
    for (const auto& c : cases) {
        injector.inject(key(InputEvent::Kind::keyDown, 4, c.modifiers));
        injector.inject(key(InputEvent::Kind::keyUp, 4, c.modifiers));
        const auto keys = only(received(), {XCB_KEY_PRESS, XCB_KEY_RELEASE});
        // The modifier keys themselves come and go around the letter.
        std::vector<Event> letters;
        for (const auto& e : keys)
            if (e.keysym == keysymA) letters.push_back(e);
        ASSERT_EQ(letters.size(), 2u) << c.modifiers;
        EXPECT_EQ(letters[0].type, XCB_KEY_PRESS);
        EXPECT_EQ(letters[0].keysym, keysymA);
        const std::uint16_t modifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                           XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
        EXPECT_EQ(letters[0].state & modifierMask, c.state) << c.modifiers;
        EXPECT_EQ(letters[1].state & modifierMask, c.state) << c.modifiers;
    }
}

TEST_F(InputOnX, AModifierKeyOfTheDeviceStaysDownUntilItsKeyUp) {
    const std::uint16_t shift = InputEvent::Modifiers::shift;
    injector.inject(key(InputEvent::Kind::keyDown, 225, shift)); // left shift, its flag already set
    injector.inject(key(InputEvent::Kind::keyDown, 5, shift));
    injector.inject(key(InputEvent::Kind::keyUp, 5, shift));
    injector.inject(key(InputEvent::Kind::keyUp, 225, 0));
    injector.inject(key(InputEvent::Kind::keyDown, 5, 0));
    const auto presses = keyPresses();
    ASSERT_EQ(presses.size(), 3u) << "one shift press, no second one from the flag";
    EXPECT_EQ(presses[0].keysym, shiftKeysym);
    EXPECT_EQ(presses[1].keysym, keysymB);
    EXPECT_TRUE(presses[1].state & XCB_MOD_MASK_SHIFT);
    EXPECT_FALSE(presses[2].state & XCB_MOD_MASK_SHIFT);
}

TEST_F(InputOnX, AKeyCombinationPressesEachModifierKeyOnceAndTapsNoneAlone) {
    // As the agents press "cmd+shift+t": the modifier keys go down carrying the whole combination.
    const std::uint16_t both = InputEvent::Modifiers::shift | InputEvent::Modifiers::command;
    for (const auto& e : {key(InputEvent::Kind::keyDown, 225, both), key(InputEvent::Kind::keyDown, 227, both),
                          key(InputEvent::Kind::keyDown, 23, both), key(InputEvent::Kind::keyUp, 23, both),
                          key(InputEvent::Kind::keyUp, 227, 0), key(InputEvent::Kind::keyUp, 225, 0)})
        injector.inject(e);
    const auto keys = only(received(), {XCB_KEY_PRESS, XCB_KEY_RELEASE});
    std::vector<std::pair<std::uint8_t, std::uint32_t>> seen;
    for (const auto& e : keys) seen.emplace_back(e.type, e.keysym);
    const std::vector<std::pair<std::uint8_t, std::uint32_t>> want{
        {XCB_KEY_PRESS, shiftKeysym}, {XCB_KEY_PRESS, superKeysym},   {XCB_KEY_PRESS, keysymT},
        {XCB_KEY_RELEASE, keysymT},   {XCB_KEY_RELEASE, superKeysym}, {XCB_KEY_RELEASE, shiftKeysym},
    };
    EXPECT_EQ(seen, want);
    ASSERT_EQ(keys.size(), want.size());
    EXPECT_EQ(keys[2].state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4);
}

TEST_F(InputOnX, TypingSendsEachCharactersKeysymBorrowingASpareKeyForAMoment) {
    std::thread typist([&] { injector.type("\xC3\xA9\tbB", 0); });
    typist.join();
    const auto presses = keyPresses();
    std::vector<std::uint32_t> typed;
    for (const auto& e : presses)
        if (e.keysym != shiftKeysym) typed.push_back(e.keysym);
    EXPECT_EQ(typed, (std::vector<std::uint32_t>{keysymEacute, keysymTab, keysymB, keysymB}));
    const auto lastLetter =
        std::find_if(presses.rbegin(), presses.rend(), [](auto& e) { return e.keysym != shiftKeysym; });
    ASSERT_NE(lastLetter, presses.rend());
    EXPECT_TRUE(lastLetter->state & XCB_MOD_MASK_SHIFT) << "B is b shifted";

    const int spare = presses[0].detail;
    EXPECT_EQ(recorder.keysymsOf(std::uint8_t(spare))[0], keysymEacute) << "still lent right after typing";
    clock->advance(X11EventPoster::spareKeyHold);
    received();
    for (const auto keysym : recorder.keysymsOf(std::uint8_t(spare))) EXPECT_EQ(keysym, 0u);
}

TEST_F(InputOnX, TypedTextArrivesAsItsKeysymsWhateverTheLockAndTheKeyMap) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> keysyms;
    } cases[] = {
        {"e\xCC\x81", {'e', 0x1000301}},                                 // a letter and a combining mark
        {"\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xA7\xC3\xB1", {0xE9, 0xE8, 0xE0, 0xE7, 0xF1}}, // a spare key each
        {"\xE2\x82\xAC!", {0x10020AC, '1'}},                             // ! is 1 shifted
        {"aZ", {'a', 'z'}},
    };
    // Caps Lock on: typing is not affected by it.
    injector.inject(key(InputEvent::Kind::keyDown, 4, InputEvent::Modifiers::capsLock));
    injector.inject(key(InputEvent::Kind::keyUp, 4, InputEvent::Modifiers::capsLock));
    received();
    for (const auto& c : cases) {
        injector.type(c.text, 0);
        std::vector<std::uint32_t> typed;
        for (const auto& e : keyPresses()) {
            if (e.keysym == shiftKeysym || e.keysym == capsLockKeysym) continue;
            typed.push_back(e.keysym);
            EXPECT_FALSE(e.state & XCB_MOD_MASK_LOCK) << c.text;
        }
        EXPECT_EQ(typed, c.keysyms) << c.text;
    }
}

TEST_F(InputOnX, ALockTurnedOnByAnotherProgramIsFollowed) {
    // Another program turns Caps Lock on, on a connection of its own.
    std::uint8_t capsLockKey = 0;
    for (int keycode = 8; keycode < 256 && !capsLockKey; ++keycode)
        if (recorder.keysymsOf(std::uint8_t(keycode)).at(0) == capsLockKeysym) capsLockKey = std::uint8_t(keycode);
    ASSERT_NE(capsLockKey, 0);
    xcb_connection_t* other = xcb_connect(server.displayName().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE})
        xcb_test_fake_input(other, type, capsLockKey, XCB_CURRENT_TIME, root, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    xcb_disconnect(other);
    received();
    // The poster hears of it by an event, which may come after a letter or two; from then on every letter
    // typed without the lock flag arrives unlocked.
    auto typeA = [&] {
        injector.inject(key(InputEvent::Kind::keyDown, 4, 0));
        injector.inject(key(InputEvent::Kind::keyUp, 4, 0));
        for (const auto& e : keyPresses())
            if (e.keysym == keysymA) return (e.state & XCB_MOD_MASK_LOCK) == 0;
        return false;
    };
    bool unlocked = false;
    for (int attempt = 0; attempt < 500 && !unlocked; ++attempt) {
        unlocked = typeA();
        if (!unlocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(unlocked);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(typeA()) << i;
}

TEST_F(InputOnX, ScrollsBecomeWheelClicksWithThePixelsBelowAClickCarriedOver) {
    // 40 pixels a click on a 640 × 360 display.
    struct Step {
        float scrollX, scrollY;
        std::vector<std::uint8_t> buttons;
    } steps[] = {
        {0, 0.25f, {4, 4}},          // 90 px: two clicks, 10 left over
        {0, 0.1f, {4}},              // 36 + 10 = 46
        {0, -0.5f, {5, 5, 5, 5}},    // -180 + 6 = -174
        {0.125f, 0, {6, 6}},         // 80 px left
        {-0.0625f, 0.05f, {7}},      // 40 px right; 18 - 14 = 4 up is below a click
    };
    for (const auto& s : steps) {
        injector.inject(scroll(s.scrollX, s.scrollY));
        std::vector<std::uint8_t> pressed;
        for (const auto& e : only(received(), {XCB_BUTTON_PRESS})) pressed.push_back(e.detail);
        EXPECT_EQ(pressed, s.buttons) << s.scrollX << " " << s.scrollY;
    }
}

TEST_F(InputOnX, NothingIsPostedForADisplayThatIsGone) {
    injector.setDisplay(display + 12345);
    injector.inject(pointer(InputEvent::Kind::pointerMove, 0.5f, 0.5f));
    injector.inject(pointer(InputEvent::Kind::pointerDown, 0.5f, 0.5f));
    injector.inject(scroll(0, 1));
    injector.inject(key(InputEvent::Kind::keyDown, 4));
    EXPECT_TRUE(received().empty());
}

TEST_F(InputOnX, WakefulnessKeepsTheScreenSaverOffWhileHeld) {
    xcb_connection_t* c = recorder.connection();
    xcb_set_screen_saver(c, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    const auto saverState = [&] {
        auto* info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, recorder.root()), nullptr);
        const std::uint8_t state = info ? info->state : 0xFF;
        std::free(info);
        return state;
    };
    const auto waitForSaver = [&] {
        for (int i = 0; i < 50 && saverState() != XCB_SCREENSAVER_STATE_ON; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return saverState();
    };

    std::vector<std::string> messages;
    DisplayWakefulness wakefulness(desktop->powerManager());
    wakefulness.setOnChange([&](const std::string& m) { messages.push_back(m); });
    wakefulness.begin("Vantory viewer");
    // The X server's own timer: a 1-second time-out has to pass for real.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF);

    wakefulness.end();
    EXPECT_EQ(waitForSaver(), XCB_SCREENSAVER_STATE_ON);
    wakefulness.noteActivity("input");
    received();
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF) << "activity wakes the display";

    // Without a system bus the system assertion is refused quietly; only the display one is reported.
    EXPECT_EQ(messages, (std::vector<std::string>{"holding the display awake while a client is connected",
                                                  "released the display sleep assertion"}));
}

} // namespace
} // namespace quillmoor
