#include "Vantory_Server/app/PopupPlacement.hpp"
#include "Vantory_Server/app/WindowPlacement.hpp"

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

TEST(WindowPlacement, AWindowOpensOverTheOneItCameFromAndStaysOnTheScreen) {
    const QRect workArea(0, 32, 1920, 1048);
    const QSize settings(600, 500);
    struct Case {
        const char* name;
        QRect origin;
        QRect available;
        QPoint expected;
    };
    const Case cases[] = {
        {"centred over a window in the middle", {460, 190, 1000, 720}, workArea, {660, 300}},
        {"over a window at the left edge: centred on it, not at the edge", {0, 32, 1000, 720}, workArea, {200, 142}},
        {"over the tray's panel at the top right: moved in below the tray", {1575, 32, 340, 260}, workArea,
         {1320, 32}},
        {"over a small window near the bottom: moved up", {100, 1000, 200, 80}, workArea, {0, 580}},
        {"larger than the screen: its top-left corner on it", {0, 0, 400, 300}, {0, 0, 500, 400}, {0, 0}},
        {"second screen to the right", {2000, 100, 800, 600}, {1920, 0, 1280, 1024}, {2100, 150}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(WindowPlacement::centredOver(testCase.origin, settings, testCase.available), testCase.expected);
    }
}

} // namespace
} // namespace quillmoor
