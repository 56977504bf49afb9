// Keys as a real application reads them, on X servers that number their keys differently: Xvfb numbers them
// as evdev does, Xorg without input devices as the old xfree86 keyboard driver did. The agents' named keys and
// chords go through the toolbox the program makes, a device's key usages through the input injector the engine
// makes, and a GTK window reads what arrives.

#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "Vantory_Server/tests/support/GtkTestApp.hpp"
#include "core/agents/AgentAction.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/agents/KeyCombo.hpp"
#include "core/input/InputInjector.hpp"
#include "testing/core/InputEvents.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11EventPoster.hpp"
#include "testing/x11/ManagedWindow.hpp"
#include "testing/x11/KeyboardMap.hpp"
#include "testing/x11/SpareKeys.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateXServer;
using testing::WindowManager;
using testing::runCommand;
namespace KeyboardMap = testing::KeyboardMap;
namespace SpareKeys = testing::SpareKeys;
using testing::ctrl;
using testing::opt;
using testing::shift;

struct Numbering {
    const char* name;
    PrivateXServer::Kind server;
    /// The key that carries Left on that server: what tells the numberings apart.
    std::uint8_t leftKey;
};

/// The keycode whose first keysym is `keysym` on the server now; 0 when none.
std::uint8_t keyCarrying(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    std::uint8_t found = 0;
    if (reply) {
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        for (int key = 0; per > 0 && key < count && !found; ++key)
            if (keysyms[key * per] == keysym) found = std::uint8_t(setup->min_keycode + key);
    }
    std::free(reply);
    return found;
}

/// Gives each key that carries the first keysym of a pair the second one alone instead (0: nothing).
void remap(const std::string& displayName, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& changes) {
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    std::vector<std::pair<std::uint8_t, std::uint32_t>> keys;
    for (const auto& [from, to] : changes) keys.emplace_back(keyCarrying(c, from), to);
    for (const auto& [keycode, keysym] : keys) {
        ASSERT_NE(keycode, 0);
        const xcb_keysym_t row[2] = {keysym, keysym};
        std::free(xcb_request_check(c, xcb_change_keyboard_mapping_checked(c, 1, keycode, 2, row)));
    }
    xcb_disconnect(c);
}

class KeysOnX : public ::testing::TestWithParam<Numbering> {
protected:
    void SetUp() override {
        try {
            server = std::make_unique<PrivateXServer>(GetParam().server, 1280, 800);
        } catch (const std::exception& error) {
            if (GetParam().server == PrivateXServer::Kind::xorgDummy)
                GTEST_SKIP() << "Xorg with the dummy driver cannot start here: " << error.what();
            FAIL() << error.what();
        }
        xcb_connection_t* c = xcb_connect(server->displayName().c_str(), nullptr);
        ASSERT_EQ(keyCarrying(c, XK_Left), GetParam().leftKey) << "the server numbers its keys otherwise";
        xcb_disconnect(c);
    }

    /// The window that reads the keys, made active by a window manager, and the program's ways of pressing
    /// them on this server. `reads` "keys" prints each key as it comes, "entry" each change of its entry.
    void openKeyReader(const std::string& reads = "keys") {
        windowManager = std::make_unique<WindowManager>(server->displayName());
        ChildProcess::Options options;
        options.environment = {{"DISPLAY", server->displayName()}, {"NO_AT_BRIDGE", "1"}};
        reader = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", testing::testApp, "Key Reader", "key-reader", reads},
            options);
        ASSERT_TRUE(reader->waitForLine("ready"));
        ASSERT_TRUE(windowManager->activatesWindowOf(reader->pid()));
        desktop = X11Desktop::open(server->displayName());
        toolbox = desktopToolboxFactory(desktop, nullptr, nullptr)(AgentToolboxHooks{});
        injector = std::make_unique<InputInjector>(desktop->displayList()->mainDisplayID().value_or(0),
                                                   desktop->displayList(), desktop->eventPoster(), Clock::system());
    }

    /// Carries out `action` as the agents' tools do; the tool's error text, none when it succeeded.
    std::optional<std::string> agentDoes(const AgentAction& action) {
        auto answered = std::make_shared<std::promise<std::optional<std::string>>>();
        toolbox->perform(action, {}, [answered](std::optional<std::string>, std::exception_ptr error) {
            std::optional<std::string> failure;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
            answered->set_value(failure);
        });
        auto answer = answered->get_future();
        if (answer.wait_for(120s) != std::future_status::ready) return "no answer";
        return answer.get();
    }

    /// Presses `keys` as the agents' key tool does; false when the tool failed or did not answer.
    bool agentPresses(const std::string& keys) { return !agentDoes(AgentAction::Key{KeyCombo::parse(keys)}); }

    /// Types `text` as the agents' typing tool does; the tool's error text, none when it succeeded.
    std::optional<std::string> agentTypes(const std::string& text) { return agentDoes(AgentAction::TypeText{text}); }

    void devicePresses(const std::vector<InputEvent>& events) {
        for (const auto& event : events) injector->inject(event);
        desktop->eventPoster()->waitUntilTaken();
    }

    /// The next `count` keys the window read.
    std::vector<std::string> keysRead(std::size_t count) {
        std::vector<std::string> read;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (read.size() < count) {
            const auto line = reader->readLine(deadline);
            if (!line) break;
            read.push_back(*line);
        }
        return read;
    }

    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<ChildProcess> reader;
    std::shared_ptr<X11Desktop> desktop;
    std::shared_ptr<AgentToolbox> toolbox;
    std::unique_ptr<InputInjector> injector;
};

InputEvent down(std::uint16_t usage, std::uint16_t modifiers = 0) {
    return testing::key(InputEvent::Kind::keyDown, usage, modifiers);
}
InputEvent up(std::uint16_t usage, std::uint16_t modifiers = 0) {
    return testing::key(InputEvent::Kind::keyUp, usage, modifiers);
}

// Every named key, and chords whose modifiers the window reads with the key (none that the window manager or
// the server takes for itself, as Ctrl+Alt+Left switching desktops or Ctrl+Alt+F1 the console).
TEST_P(KeysOnX, TheAgentsNamedKeysAndChordsAreTheKeysAsked) {
    openKeyReader();
    const struct {
        std::string keys;
        std::vector<std::string> read;
    } cases[] = {
        {"return", {"key Return"}},
        {"enter", {"key Return"}},
        {"escape", {"key Escape"}},
        {"esc", {"key Escape"}},
        {"delete", {"key BackSpace"}},
        {"backspace", {"key BackSpace"}},
        {"tab", {"key Tab"}},
        {"space", {"key space"}},
        {"up", {"key Up"}},
        {"down", {"key Down"}},
        {"left", {"key Left"}},
        {"right", {"key Right"}},
        {"home", {"key Home"}},
        {"end", {"key End"}},
        {"pageup", {"key Page_Up"}},
        {"pagedown", {"key Page_Down"}},
        {"forwarddelete", {"key Delete"}},
        {"f1", {"key F1"}},
        {"f2", {"key F2"}},
        {"f3", {"key F3"}},
        {"f4", {"key F4"}},
        {"f5", {"key F5"}},
        {"f6", {"key F6"}},
        {"f7", {"key F7"}},
        {"f8", {"key F8"}},
        {"f9", {"key F9"}},
        {"f10", {"key F10"}},
        {"f11", {"key F11"}},
        {"f12", {"key F12"}},
        {"a", {"key a"}},
        {"7", {"key 7"}},
        {"/", {"key slash"}},
        {"cmd+shift+t", {"key Control_L", "key Shift_L ctrl", "key T ctrl+shift"}},
        {"cmd+c", {"key Control_L", "key c ctrl"}},
        {"option+left", {"key Alt_L", "key Left alt"}},
        {"shift+right", {"key Shift_L", "key Right shift"}},
        {"ctrl+pagedown", {"key Control_L", "key Page_Down ctrl"}},
        {"shift+tab", {"key Shift_L", "key ISO_Left_Tab shift"}},
        {"ctrl+option+a", {"key Control_L", "key Alt_L ctrl", "key a ctrl+alt"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(agentPresses(c.keys)) << c.keys;
        EXPECT_EQ(keysRead(c.read.size()), c.read) << c.keys;
    }
    // Nothing else came after the last one.
    ASSERT_TRUE(agentPresses("escape"));
    EXPECT_EQ(keysRead(1), std::vector<std::string>{"key Escape"});
}

TEST_P(KeysOnX, ADevicesKeysAreTheKeysOfTheirUsages) {
    openKeyReader();
    std::vector<std::pair<std::uint16_t, std::string>> keys;
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    for (std::uint16_t usage = 4; usage <= 29; ++usage) keys.emplace_back(usage, std::string(1, letters[usage - 4]));
    for (std::uint16_t usage = 30; usage <= 39; ++usage) keys.emplace_back(usage, std::to_string((usage - 29) % 10));
    for (std::uint16_t usage = 58; usage <= 69; ++usage) keys.emplace_back(usage, "F" + std::to_string(usage - 57));
    const std::vector<std::pair<std::uint16_t, std::string>> others = {
        {40, "Return"},       {41, "Escape"},        {42, "BackSpace"}, {43, "Tab"},       {44, "space"},
        {45, "minus"},        {46, "equal"},         {47, "bracketleft"}, {48, "bracketright"}, {49, "backslash"},
        {51, "semicolon"},    {52, "apostrophe"},    {53, "grave"},     {54, "comma"},     {55, "period"},
        {56, "slash"},        {74, "Home"},          {75, "Page_Up"},   {76, "Delete"},    {77, "End"},
        {78, "Page_Down"},    {79, "Right"},         {80, "Left"},      {81, "Down"},      {82, "Up"},
        {224, "Control_L"},   {225, "Shift_L"},      {226, "Alt_L"},    {227, "Super_L"},  {228, "Control_R"},
        {229, "Shift_R"},     {230, "Alt_R"},        {231, "Super_R"},
    };
    keys.insert(keys.end(), others.begin(), others.end());
    for (const auto& [usage, name] : keys) {
        devicePresses({down(usage), up(usage)});
        EXPECT_EQ(keysRead(1), std::vector<std::string>{"key " + name}) << "usage " << usage;
    }

    // A chord as a device sends it, its modifier key first; and a key whose flags alone ask for a modifier.
    devicePresses({down(224, ctrl), down(6, ctrl), up(6, ctrl), up(224)});
    EXPECT_EQ(keysRead(2), (std::vector<std::string>{"key Control_L", "key c ctrl"}));
    devicePresses({down(79, ctrl | shift), up(79)});
    EXPECT_EQ(keysRead(3), (std::vector<std::string>{"key Shift_L", "key Control_L shift", "key Right ctrl+shift"}));
    devicePresses({down(80, opt), up(80)});
    EXPECT_EQ(keysRead(2), (std::vector<std::string>{"key Alt_L", "key Left alt"}));
    devicePresses({down(41), up(41)});
    EXPECT_EQ(keysRead(1), std::vector<std::string>{"key Escape"}) << "nothing else came";
}

// A device's keys are places on the keyboard, whatever the device's own layout: each types what the host's layout
// puts on the key at that place. An agent's keys name what they type.
TEST_P(KeysOnX, ADevicesKeysTypeWhatTheHostsLayoutPutsOnThem) {
    const struct {
        std::string layout;
        std::vector<std::pair<std::uint16_t, std::string>> keys;
        std::vector<std::string> afterAgentsZAndY;
    } layouts[] = {
        {"de",
         {{28, "z"}, {29, "y"}, {51, "odiaeresis"}, {52, "adiaeresis"}, {47, "udiaeresis"}, {48, "plus"},
          {45, "ssharp"}, {46, "dead_acute"}, {49, "numbersign"}, {53, "dead_circumflex"}, {56, "minus"},
          {54, "comma"}, {4, "a"}, {31, "2"}, {80, "Left"}, {224, "Control_L"}, {230, "ISO_Level3_Shift"}},
         {"key z", "key y"}},
        {"us",
         {{28, "y"}, {29, "z"}, {51, "semicolon"}, {52, "apostrophe"}, {47, "bracketleft"}, {48, "bracketright"},
          {45, "minus"}, {46, "equal"}, {49, "backslash"}, {53, "grave"}, {56, "slash"}, {54, "comma"}, {4, "a"},
          {31, "2"}, {80, "Left"}, {224, "Control_L"}, {230, "Alt_R"}},
         {"key z", "key y"}},
    };
    openKeyReader();
    for (const auto& layout : layouts) {
        ASSERT_EQ(runCommand("setxkbmap -display " + server->displayName() + " " + layout.layout).status, 0);
        xcb_connection_t* c = xcb_connect(server->displayName().c_str(), nullptr);
        ASSERT_EQ(keyCarrying(c, XK_Left), GetParam().leftKey) << "the layout changed the numbering";
        xcb_disconnect(c);
        for (const auto& [usage, name] : layout.keys) {
            devicePresses({down(usage), up(usage)});
            EXPECT_EQ(keysRead(1), std::vector<std::string>{"key " + name}) << layout.layout << ", usage " << usage;
        }
        ASSERT_TRUE(agentPresses("z"));
        ASSERT_TRUE(agentPresses("y"));
        EXPECT_EQ(keysRead(2), layout.afterAgentsZAndY) << layout.layout;
    }
}

// The right Alt of a German layout chooses the third level of the key pressed with it, as a person's would: the
// modifier the device's key stands for is not pressed once more for it.
TEST_P(KeysOnX, ADevicesModifierKeyIsTheHostLayoutsKeyThere) {
    openKeyReader();
    ASSERT_EQ(runCommand("setxkbmap -display " + server->displayName() + " de").status, 0);
    devicePresses({down(230, opt), down(20, opt), up(20, opt), up(230)});
    EXPECT_EQ(keysRead(2), (std::vector<std::string>{"key ISO_Level3_Shift", "key at"}));
    devicePresses({down(41), up(41)});
    EXPECT_EQ(keysRead(1), std::vector<std::string>{"key Escape"}) << "nothing else came";
}

// A keyboard remapped before the program started: Home and End change places and F5 is no key's any more. A
// device's keys at those places type what the map now puts there, and F5, whose place types nothing, is lent a
// spare key; an agent's keys are the keys asked.
TEST_P(KeysOnX, ARemappedKeyboardStillGivesTheKeysAsked) {
    remap(server->displayName(), {{XK_Home, XK_End}, {XK_End, XK_Home}, {XK_F5, 0}});
    openKeyReader();
    for (const auto& [keys, read] : {std::pair<std::string, std::string>{"home", "key Home"},
                                    {"end", "key End"},
                                    {"f5", "key F5"}}) {
        ASSERT_TRUE(agentPresses(keys)) << keys;
        EXPECT_EQ(keysRead(1), std::vector<std::string>{read}) << keys;
    }
    for (const auto& [usage, read] : {std::pair<std::uint16_t, std::string>{74, "key End"},
                                      {77, "key Home"},
                                      {62, "key F5"}}) {
        devicePresses({down(usage), up(usage)});
        EXPECT_EQ(keysRead(1), std::vector<std::string>{read}) << "usage " << usage;
    }
}

// A character of several code points whose first one a lent key still carries from early in the text, typed when
// the holds of every lent key have ended and no spare key is left unused: the character's other code points
// must be lent other keys than the one its first goes on. A character with more code points than there are
// spare keys cannot be typed at all, and typing stops there, saying so.
TEST_P(KeysOnX, CharactersOfSeveralCodePointsArriveWholeWhenKeysAreLentAgain) {
    constexpr std::size_t spare = 4;
    SpareKeys::keepOnly(server->displayName(), spare);
    ASSERT_EQ(SpareKeys::list(server->displayName()).size(), spare);
    openKeyReader("entry");
    // Keys typed and taken back again: enough of them for every hold of the lent keys to end.
    const auto holds = X11EventPoster::spareKeyHold + X11EventPoster::spareKeyHoldPerKey * std::int64_t(spare);
    std::string filler;
    for (auto typed = 0ms; typed < holds + 500ms; typed += 8ms) filler += "x\b";
    // Early: the character's first code point that no key carries, alone. Each text then lends the others of
    // the spare keys to characters of its own.
    const struct {
        std::string early;
        std::string character;
    } cases[] = {
        {"\u2764", "\u2764\uFE0F"},                         // heart and emoji presentation
        {"\U0001F44D", "\U0001F44D\U0001F3FD"},             // thumbs up, skin tone
        {"\U0001F1E9", "\U0001F1E9\U0001F1EA"},             // a flag
        {"\U0001F469", "\U0001F469\u200D\U0001F4BB"},       // a ZWJ sequence
        {"\U0001F3F3", "\U0001F3F3\uFE0F\u200D\U0001F308"}, // one that needs every spare key
        {"\u0323", "e\u0323\u0301"},                        // a letter with combining marks
        {"\u1112", "\u1112\u1161\u11AB"},                   // a Hangul syllable of its letters
    };
    // Characters of three bytes each, none on the keyboard.
    const std::string others = "東西南北中春夏秋冬日月水火木金土山川田人口";
    std::size_t nextOther = 0;
    std::string entry;
    for (const auto& c : cases) {
        const std::string fill = others.substr(nextOther, 3 * (spare - 1));
        nextOther += fill.size();
        EXPECT_EQ(agentTypes(c.early + fill + filler + c.character), std::nullopt) << c.character;
        entry += c.early + fill + c.character;
        EXPECT_TRUE(reader->waitForLine("entry " + entry, 30s)) << c.character << ": " << reader->lines().back();
    }
    // Five code points no key carries, one more than there are spare keys: nothing of it is typed.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    EXPECT_EQ(agentTypes("ok" + family + "more"),
              "Could not type \"" + family +
                  "\" (U+1F468 U+200D U+1F469 U+200D U+1F467 U+200D U+1F466), character 3 of 7, so typing stopped "
                  "there; the 2 before it were typed.");
    EXPECT_EQ(agentTypes("!"), std::nullopt);
    entry += "ok!";
    EXPECT_TRUE(reader->waitForLine("entry " + entry, 30s)) << reader->lines().back();
}

// A keyboard without Alt and Shift keys: chords and shifted characters still come with their modifiers, on
// spare keys lent them (none that the modifier map has already), and the keyboard, its modifiers included, is as
// it was once the holds have ended. With
// no spare key left to lend, a chord is refused and nothing of it is pressed.
TEST_P(KeysOnX, AModifierNoKeyCarriesIsLentASpareKey) {
    // The Alt keys stay in the modifier map without keysyms, and act as no modifier.
    KeyboardMap::takeOff(server->displayName(), {"Alt_L", "Alt_R", "Meta_L", "Meta_R"}, "");
    KeyboardMap::takeOff(server->displayName(), {"Shift_L", "Shift_R"}, "shift");
    openKeyReader();
    const std::string before = KeyboardMap::described(server->displayName());
    // No Shift key yet: the character is lent a key of its own.
    EXPECT_EQ(agentTypes("A"), std::nullopt);
    EXPECT_EQ(keysRead(1), std::vector<std::string>{"key A"});
    const struct {
        std::string keys;
        std::vector<std::string> read;
    } chords[] = {
        {"option+f", {"key Alt_L", "key f alt"}},
        {"ctrl+option+a", {"key Control_L", "key Alt_L ctrl", "key a ctrl+alt"}},
        {"shift+tab", {"key Shift_L", "key ISO_Left_Tab shift"}},
    };
    for (const auto& c : chords) {
        ASSERT_TRUE(agentPresses(c.keys)) << c.keys;
        EXPECT_EQ(keysRead(c.read.size()), c.read) << c.keys;
    }
    devicePresses({down(226, opt), down(9, opt), up(9, opt), up(226)});
    EXPECT_EQ(keysRead(2), (std::vector<std::string>{"key Alt_L", "key f alt"}));
    devicePresses({down(4, shift), up(4)});
    EXPECT_EQ(keysRead(2), (std::vector<std::string>{"key Shift_L", "key A shift"}));
    EXPECT_TRUE(KeyboardMap::becomes(server->displayName(), before))
        << KeyboardMap::described(server->displayName());

    KeyboardMap::takeOff(server->displayName(), {"F5"}, "");
    SpareKeys::keepOnly(server->displayName(), 0);
    EXPECT_EQ(agentDoes(AgentAction::Key{KeyCombo::parse("ctrl+option+f")}),
              "Could not press ctrl+option+f: this keyboard has no Alt key, and no spare key is free to lend as one.");
    ASSERT_TRUE(agentPresses("escape"));
    EXPECT_EQ(keysRead(1), std::vector<std::string>{"key Escape"}) << "nothing of the refused chord came";
    // A key no key of the map types is found out only once its modifiers are down; they go up again.
    EXPECT_EQ(agentDoes(AgentAction::Key{KeyCombo::parse("ctrl+f5")}),
              "Could not press ctrl+f5: no key of this keyboard types f5, and no spare key is free to lend for it.");
    ASSERT_TRUE(agentPresses("escape"));
    EXPECT_EQ(keysRead(2), (std::vector<std::string>{"key Control_L", "key Escape"}));
}

INSTANTIATE_TEST_SUITE_P(Numberings, KeysOnX,
                         ::testing::Values(Numbering{"Evdev", PrivateXServer::Kind::xvfbAlone, 113},
                                           Numbering{"Xfree86", PrivateXServer::Kind::xorgDummy, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmoor
