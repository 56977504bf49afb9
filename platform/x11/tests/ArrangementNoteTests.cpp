#include "platform/x11/ArrangementNote.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

ArrangementNote sampleNote() {
    ArrangementNote note;
    note.owner = {32311, 0x1'0000'2345};
    note.sequence = 7;
    note.repairer = {509, 88};
    note.desktop.screenWidth = 3100;
    note.desktop.screenHeight = 1080;
    note.desktop.primary = 0x4e;
    note.desktop.crtcs = {{0x3f, 0x5e, 0, 0, 1, {0x4e}}};
    note.desktop.outputModes = {{0x4e, {0x5e}}};
    note.desktop.windows = {{0x200001, {701, 670, 202, 175}}};
    return note;
}

TEST(ArrangementNote, ComesBackFromItsWords) {
    const ArrangementNote note = sampleNote();
    const std::vector<std::uint32_t> words = note.words();
    EXPECT_EQ(ArrangementNote::fromWords(words.data(), words.size(), {1, 1}), note);
    for (std::size_t length = 0; length < words.size(); ++length)
        EXPECT_FALSE(ArrangementNote::fromWords(words.data(), length, {1, 1})) << "cut to " << length << " words";
}

// An older version noted the desktop alone, its owner in the note's name; such a note still counts.
TEST(ArrangementNote, AnOlderVersionsNoteIsTheDesktopOfTheProcessItsNameNames) {
    const ArrangementNote note = sampleNote();
    const std::vector<std::uint32_t> older = note.desktop.words();
    const auto read = ArrangementNote::fromWords(older.data(), older.size(), {4242, 0});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->owner, (ProcessIdentity{4242, 0}));
    EXPECT_EQ(read->sequence, 0u);
    EXPECT_EQ(read->repairer, ProcessIdentity{});
    EXPECT_EQ(read->desktop, note.desktop);
}

} // namespace
} // namespace quillmoor
