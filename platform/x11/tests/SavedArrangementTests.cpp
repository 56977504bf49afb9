#include "platform/x11/SavedArrangement.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

SavedArrangement sampleArrangement() {
    SavedArrangement saved;
    saved.screenWidth = 3100;
    saved.screenHeight = 1080;
    saved.primary = 0x4e;
    saved.crtcs = {{0x3f, 0x5e, 0, 0, 1, {0x4e}}, {0x40, 0x2a1, -1180, 20, 2, {0x4f, 0x50}}};
    saved.outputModes = {{0x4e, {0x5e, 0x5f, 0x60}}, {0x4f, {}}, {0x50, {0x2a1}}};
    saved.windows = {{0x200001, {701, 670, 202, 175}}, {0x400003, {-5, 0, 1920, 1080}}};
    return saved;
}

TEST(SavedArrangement, ComesBackFromItsWords) {
    const SavedArrangement saved = sampleArrangement();
    const std::vector<std::uint32_t> words = saved.words();
    EXPECT_EQ(SavedArrangement::fromWords(words.data(), words.size()), saved);
    const SavedArrangement empty;
    const std::vector<std::uint32_t> none = empty.words();
    EXPECT_EQ(SavedArrangement::fromWords(none.data(), none.size()), empty);
}

// The words come from a property of the X server's root window, which any client may write.
TEST(SavedArrangement, WordsThatAreNotAWholeArrangementAreRefused) {
    const std::vector<std::uint32_t> words = sampleArrangement().words();
    for (std::size_t length = 0; length < words.size(); ++length)
        EXPECT_FALSE(SavedArrangement::fromWords(words.data(), length)) << "cut to " << length << " words";

    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"another format", 0, 0x51410002},
        {"more CRTCs than words", 4, 0xFFFFFFFF},
        {"more outputs of a CRTC than words", 10, 0x40000000},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> changed = words;
        changed[c.at] = c.value;
        EXPECT_FALSE(SavedArrangement::fromWords(changed.data(), changed.size())) << c.name;
    }
    std::vector<std::uint32_t> longer = words;
    longer.push_back(0);
    EXPECT_FALSE(SavedArrangement::fromWords(longer.data(), longer.size())) << "a word too many";
}

} // namespace
} // namespace quillmoor
