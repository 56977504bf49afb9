#include "Vantory_Server/app/PopupPlacement.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(PopupPlacement, OpensAtTheIconAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect workArea(0, 32, 1920, 1048);
    const QSize panel(340, 500);
    struct Case {
        const char* name;
        QRect icon;
        QPoint pointer;
        QRect available;
        QPoint expected;
    };
    const Case cases[] = {
        {"tray at the top, centred under the icon", {900, 0, 32, 32}, {}, workArea, {745, 32}},
        {"tray at the top right corner, moved in", {1880, 0, 32, 32}, {}, workArea, {1580, 32}},
        {"tray at the top left corner, moved in", {4, 0, 24, 24}, {}, screen, {0, 24}},
        {"tray at the bottom, above the icon", {900, 1048, 32, 32}, {}, {0, 0, 1920, 1048}, {745, 548}},
        {"no icon geometry: the pointer", {}, {1000, 10}, workArea, {830, 32}},
        {"panel taller than the screen keeps its top", {900, 0, 32, 32}, {}, {0, 0, 800, 400}, {460, 0}},
        {"second screen to the right", {2800, 0, 32, 32}, {}, {1920, 24, 1280, 1000}, {2645, 32}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QPoint topLeft = PopupPlacement::topLeft(testCase.icon, testCase.pointer, panel, testCase.available);
        EXPECT_EQ(topLeft, testCase.expected);
    }
}

} // namespace
} // namespace quillmoor
