#include "platform/base/KeyMap.hpp"
#include "protocol/keys/HIDUsage.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(KeyMapTest, KnownPairsBothWays) {
    struct Pair {
        std::uint16_t usage;
        std::uint16_t code;
    };
    for (const auto& [usage, code] : {
             Pair{4, 0},    Pair{5, 11},   Pair{11, 4},   Pair{22, 1},   Pair{29, 6},   Pair{30, 18},
             Pair{39, 29},  Pair{40, 36},  Pair{41, 53},  Pair{42, 51},  Pair{43, 48},  Pair{44, 49},
             Pair{49, 42},  Pair{51, 41},  Pair{53, 50},  Pair{56, 44},  Pair{57, 57},  Pair{58, 122},
             Pair{61, 118}, Pair{68, 103}, Pair{69, 111}, Pair{74, 115}, Pair{76, 117}, Pair{78, 121},
             Pair{79, 124}, Pair{80, 123}, Pair{81, 125}, Pair{82, 126}, Pair{224, 59}, Pair{227, 55},
             Pair{228, 62}, Pair{231, 54},
         }) {
        EXPECT_EQ(KeyMap::cgKeyCode(usage), code) << usage;
        EXPECT_EQ(KeyMap::hidUsage(code), usage) << code;
    }
}

TEST(KeyMapTest, TableIsOneToOneWithEightyTwoPairs) {
    int usages = 0;
    for (std::uint32_t usage = 0; usage <= 0xFFFF; ++usage) {
        auto code = KeyMap::cgKeyCode(static_cast<std::uint16_t>(usage));
        if (!code) continue;
        ++usages;
        EXPECT_EQ(KeyMap::hidUsage(*code), usage);
    }
    EXPECT_EQ(usages, 82);
    int codes = 0;
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code)
        if (KeyMap::hidUsage(static_cast<std::uint16_t>(code))) ++codes;
    EXPECT_EQ(codes, 82);
}

TEST(KeyMapTest, UsagesAndCodesWithoutAKey) {
    for (std::uint16_t usage : {0, 1, 3, 50, 70, 71, 72, 73, 83, 223, 232, 0xFFFF})
        EXPECT_FALSE(KeyMap::cgKeyCode(usage)) << usage;
    for (std::uint16_t code : {10, 52, 127, 128, 0xFFFF}) EXPECT_FALSE(KeyMap::hidUsage(code)) << code;
}

TEST(KeyMapTest, ModifiersAndCapsLock) {
    for (std::uint32_t usage = 0; usage < 300; ++usage) {
        const auto u = static_cast<std::uint16_t>(usage);
        EXPECT_EQ(KeyMap::isModifier(u), u == 57 || (u >= 224 && u <= 231)) << usage;
        EXPECT_EQ(KeyMap::isCapsLock(u), u == 57) << usage;
    }
}

TEST(HIDUsageTest, KeyForOneModifierBit) {
    using M = InputEvent::Modifiers;
    struct Case {
        std::uint16_t raw;
        std::optional<std::uint16_t> usage;
    };
    for (const auto& c : {Case{M::shift, 225}, Case{M::control, 224}, Case{M::option, 226}, Case{M::command, 227},
                          Case{0, std::nullopt}, Case{M::capsLock, std::nullopt}, Case{3, std::nullopt},
                          Case{9, std::nullopt}, Case{5, std::nullopt}, Case{6, std::nullopt},
                          Case{7, std::nullopt}, Case{0x8000, std::nullopt}})
        EXPECT_EQ(HIDUsage::key(M{c.raw}), c.usage) << c.raw;
    EXPECT_EQ(HIDUsage::key(M{M::shift}), HIDUsage::leftShift);
}

TEST(HIDUsageTest, LetterOfAUserPerceivedCharacter) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> usage;
    };
    for (const auto& c : {
             Case{"a", 4},
             Case{"A", 4},
             Case{"Q", 20},
             Case{"z", 29},
             Case{"Z", 29},
             Case{"ab", 4},
             Case{"a\xcc\x81", std::nullopt},       // a + combining acute accent
             Case{"e\xcc\x81x", std::nullopt},      // e + combining acute, then x
             Case{"n\xe2\x83\x9d", std::nullopt},   // n + combining enclosing circle
             Case{"a\xe2\x80\x8d", std::nullopt},   // a + zero-width joiner
             Case{"a\xef\xb8\x8f", std::nullopt},   // a + variation selector 16
             Case{"\xc3\xa9", std::nullopt},        // precomposed e acute
             Case{"\xc3\x89", std::nullopt},        // precomposed E acute
             Case{"\xc4\xb0", std::nullopt},        // I with dot above lower-cases to i + combining dot
             Case{"\xe2\x84\xaa", 14},              // Kelvin sign lower-cases to k
             Case{"\xef\xbd\x81", std::nullopt},    // fullwidth a
             Case{"1", std::nullopt},
             Case{"@", std::nullopt},
             Case{"[", std::nullopt},
             Case{"", std::nullopt},
             Case{"\xcc\x81", std::nullopt},        // a lone combining mark
             Case{"\xc1\x81", std::nullopt},        // overlong encoding of 'A'
             Case{"\xff", std::nullopt},
             Case{"a\xff", 4},                      // bad bytes after the letter do not join it
         })
        EXPECT_EQ(HIDUsage::letter(c.text), c.usage) << c.text;
}

} // namespace
} // namespace quillmoor
