// Typing texts through the X poster as agents do, read by a client that lags as busy applications do: more
// characters outside the key map than there are spare keys, the key map's changes, and characters no key can
// type.

#include "core/tests/x11/TestScreen.hpp"
#include "core/input/InputInjector.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/EventPoster.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11EventPoster.hpp"
#include "core/tests/x11/LaggingKeyReader.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"
#include "testing/x11/KeyboardMap.hpp"
#include "testing/x11/SpareKeys.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::LaggingKeyReader;
using testing::runCommand;
using testing::PrivateXServer;

using testing::screenHeight;
using testing::screenWidth;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
    }
    out += char(0x80 | (c & 0x3F));
    return out;
}

class TypingOnX : public ::testing::Test {
protected:
    std::vector<int> spareKeys() { return testing::SpareKeys::list(server.displayName()); }

    std::string keyboard() { return testing::KeyboardMap::described(server.displayName()); }
    bool keyboardBecomes(const std::string& wanted) { return testing::KeyboardMap::becomes(server.displayName(), wanted); }

    /// Types three batches' worth of characters none on the keyboard, each once, to a client that stalls a
    /// second every 20 keys, and checks that it read every one and that the keys were lent and given back in
    /// one change per batch.
    void typeThreeBatchesToALaggingClient() {
        const std::size_t spare = spareKeys().size();
        ASSERT_GT(spare, 0u);
        const std::string before = keyboard();
        // Three keys' worth of characters per spare key, none on the keyboard, each once.
        std::string text;
        std::vector<std::uint32_t> keysyms;
        for (char32_t c = 0x4E00; c < 0x4E00 + 3 * spare; ++c) {
            text += utf8(c);
            keysyms.push_back(0x01000000u | std::uint32_t(c));
        }
        LaggingKeyReader reader(server.displayName(), screenWidth, screenHeight, 20, 1000ms);
        // The keys were lent a batch at a time, each batch in one change, and given back in one more.
        typeCountingKeyMapChanges(text, keysyms, reader, before, 3 + 1);
    }

    /// Types `text`, whose keysyms are `keysyms`, to `reader`, after a letter of the keyboard, and checks that the
    /// reader read every character and that the key map changed `changes` times on the way back to `before`.
    void typeCountingKeyMapChanges(const std::string& text, std::vector<std::uint32_t> keysyms,
                                   LaggingKeyReader& reader, const std::string& before, int changes) {
        // The server hands the whole key map round once when keys first come from the input injector rather than
        // its own keyboard; that change is not the poster's.
        EXPECT_EQ(injector.type("a", 0), std::nullopt);
        ASSERT_EQ(reader.presses(1, 30s).size(), 1u);
        const int changesBefore = reader.keyMapChanges();

        EXPECT_EQ(injector.type(text, 0.004), std::nullopt);
        keysyms.insert(keysyms.begin(), 'a');
        EXPECT_EQ(reader.presses(keysyms.size(), 120s), keysyms);
        ASSERT_TRUE(keyboardBecomes(before));
        EXPECT_EQ(reader.keyMapChanges() - changesBefore, changes);
    }

    PrivateXServer server{PrivateXServer::Kind::xvfb, screenWidth, screenHeight};
    std::shared_ptr<X11Desktop> desktop = X11Desktop::open(server.displayName(), Clock::system());
    std::uint32_t display = desktop->displayList()->mainDisplayID().value_or(0);
    InputInjector injector{display, desktop->displayList(), desktop->eventPoster(), Clock::system()};
};

TEST_F(TypingOnX, ALaggingClientReadsEveryCharacterWhenTheTextNeedsMoreKeysThanAreSpare) {
    typeThreeBatchesToALaggingClient();
}

// A keyboard with many more spare keys (Xorg's own without input devices has a hundred) lends them all at once,
// so the text outruns the lagging client by a whole batch: the keys must outlast its reading all of them.
TEST_F(TypingOnX, ALaggingClientReadsEveryCharacterOfABatchOfManySpareKeys) {
    std::string empty;
    for (int keycode = 150; keycode <= 200; ++keycode) empty += " -e 'keycode " + std::to_string(keycode) + " ='";
    runCommand("xmodmap -display " + server.displayName() + empty);
    ASSERT_GE(spareKeys().size(), 60u);
    typeThreeBatchesToALaggingClient();
}

// When every spare key has been lent, the next lend gives up the keys whose characters the text needs last or
// never, and keeps those it needs again soon: lending those again would wait a whole hold for each.
TEST_F(TypingOnX, KeysWhoseCharactersComeAgainSoonAreKeptWhenKeysAreLentAgain) {
    const std::size_t spare = spareKeys().size();
    ASSERT_GE(spare, 4u);
    const std::string before = keyboard();
    // A first batch of characters, each once; then, in turns, a new character and one of the first batch's first
    // half again.
    std::string text;
    std::vector<std::uint32_t> keysyms;
    const auto add = [&](char32_t c) {
        text += utf8(c);
        keysyms.push_back(0x01000000u | std::uint32_t(c));
    };
    for (std::size_t i = 0; i < spare; ++i) add(char32_t(0x4E00 + i));
    for (std::size_t i = 0; i < spare / 2; ++i) {
        add(char32_t(0x5E00 + i));
        add(char32_t(0x4E00 + i));
    }
    LaggingKeyReader reader(server.displayName(), screenWidth, screenHeight, 1000, 0ms);
    // One lend for the first batch, one for the new characters, and the give-back.
    typeCountingKeyMapChanges(text, keysyms, reader, before, 2 + 1);
}

TEST_F(TypingOnX, TypingStopsAtACharacterNoKeyCanType) {
    LaggingKeyReader reader(server.displayName(), screenWidth, screenHeight, 1000, 0ms);
    // A control character that has no key.
    EXPECT_EQ(injector.type("ab\x01" "c", 0), std::optional<std::size_t>(2));
    EXPECT_EQ(reader.presses(2, 30s), (std::vector<std::uint32_t>{'a', 'b'}));

    // No spare key left to lend: every empty key now types something.
    testing::SpareKeys::keepOnly(server.displayName(), 0);
    ASSERT_TRUE(spareKeys().empty());
    EXPECT_EQ(injector.type("x\xE2\x98\x83y", 0), std::optional<std::size_t>(1));
    EXPECT_EQ(reader.presses(3, 30s), (std::vector<std::uint32_t>{'a', 'b', 'x'}));
}

// Another program takes every spare key just before a text comes, and its notice of the change is still on its way
// (the connection's event thread is held here, as a busy machine holds it): no key it took is lent.
TEST_F(TypingOnX, AKeyTakenJustBeforeTypingIsNotLentThoughItsNoticeIsLate) {
    LaggingKeyReader reader(server.displayName(), screenWidth, screenHeight, 1000, 0ms);
    auto held = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> armed = true;
    const auto listener = desktop->connection()->addListener([&, held, released](const xcb_generic_event_t* event) {
        if (!event || !armed.exchange(false)) return;
        held->set_value();
        released.wait();
    });
    // Any notice holds the event thread: a key rewritten as it was.
    runCommand("xmodmap -display " + server.displayName() + " -e 'keycode 38 = a A'");
    ASSERT_EQ(held->get_future().wait_for(30s), std::future_status::ready);
    // Whatever the lender had heard of before the hold, it has read the map since.
    EXPECT_EQ(injector.type("a", 0), std::nullopt);

    testing::SpareKeys::keepOnly(server.displayName(), 0);
    ASSERT_TRUE(spareKeys().empty());
    const auto typingF35 = [&] {
        std::istringstream lines(runCommand("xmodmap -display " + server.displayName() + " -pke").output);
        std::size_t keys = 0;
        for (std::string line; std::getline(lines, line);) keys += line.ends_with("= F35") ? 1 : 0;
        return keys;
    };
    const std::size_t taken = typingF35();
    EXPECT_EQ(injector.type("x\xE2\x98\x83y", 0), std::optional<std::size_t>(1));
    EXPECT_EQ(typingF35(), taken) << "a key the other program took was lent";
    release.set_value();
    desktop->connection()->removeListener(listener);
    EXPECT_EQ(reader.presses(2, 30s), (std::vector<std::uint32_t>{'a', 'x'}));
}

// A text that stops part-way, whether at a character no key can type or behind an application that stalls,
// gives back every key it was lent once their hold ends.
TEST_F(TypingOnX, TypingThatStopsPartWayLeavesNoKeyLent) {
    const std::string before = keyboard();
    LaggingKeyReader reader(server.displayName(), screenWidth, screenHeight, 2, 1500ms);
    EXPECT_EQ(injector.type("東西南北\x01中", 0), std::optional<std::size_t>(4));
    EXPECT_EQ(reader.presses(4, 60s).size(), 4u);
    EXPECT_TRUE(keyboardBecomes(before)) << keyboard();
}

// A server killed with keys lent leaves them marked on the X server; the next one to start gives them back
// and lends them again as if they had never been taken.
TEST_F(TypingOnX, KeysACrashedServerLeftLentAreGivenBackByTheNextStart) {
    const std::string before = keyboard();
    const std::size_t spare = spareKeys().size();
    ASSERT_GE(spare, 3u);
    const auto crashed = runCommand(std::string(QUILLMOOR_LEND_KEYS_AND_DIE) + " " + server.displayName() + " 2>&1");
    ASSERT_EQ(spareKeys().size(), spare - 3) << "the killed server left its three keys lent: " << crashed.output;

    const auto next = X11Desktop::open(server.displayName(), Clock::system());
    EXPECT_TRUE(keyboardBecomes(before)) << keyboard();
    EXPECT_EQ(spareKeys().size(), spare);

    // Keys lent by a server that still runs are its own: a key held down by this process's lender stays lent
    // when another lender starts.
    const auto poster = desktop->eventPoster();
    poster->beginText({U"東"}, {});
    ASSERT_TRUE(poster->post(KeyEvent{0, true, U"東", 0}));
    ASSERT_EQ(spareKeys().size(), spare - 1);
    const auto another = X11Desktop::open(server.displayName(), Clock::system());
    EXPECT_EQ(spareKeys().size(), spare - 1);
    EXPECT_TRUE(poster->post(KeyEvent{0, false, U"東", 0}));
    poster->endText();
    EXPECT_TRUE(keyboardBecomes(before)) << keyboard();
}

// A key lent to a modifier that no key carried leaves the modifier map with the key map when the next server
// gives back what a killed one left lent.
TEST_F(TypingOnX, AModifierKeyACrashedServerLeftLentLeavesTheModifierMap) {
    testing::KeyboardMap::takeOff(server.displayName(), {"Alt_L", "Alt_R", "Meta_L", "Meta_R"}, "mod1");
    const std::string before = keyboard();
    const std::size_t spare = spareKeys().size();
    const auto crashed =
        runCommand(std::string(QUILLMOOR_LEND_KEYS_AND_DIE) + " " + server.displayName() + " alt 2>&1");
    ASSERT_EQ(spareKeys().size(), spare - 4) << "the killed server left Alt and three characters lent: " << crashed.output;
    ASSERT_NE(runCommand("xmodmap -display " + server.displayName() + " -pm").output.find("Alt_L"), std::string::npos);

    const auto next = X11Desktop::open(server.displayName(), Clock::system());
    EXPECT_TRUE(keyboardBecomes(before)) << keyboard();
}

} // namespace
} // namespace quillmoor
