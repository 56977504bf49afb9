// The Activity window over a real host model: when the statistics line shows, the log and its one action.

#include "Vantory_Server/ui/ActivityTexts.hpp"
#include "Vantory_Server/ui/ActivityWindow.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "Vantory_Server/ui/tests/WindowFixture.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace quillmoor::test {
namespace {

using ActivityWindowTest = WindowFixture;

TEST_F(ActivityWindowTest, StatisticsShowOnlyWhileRunningWithADisplayViewer) {
    start();
    const PairedClient phone = pair("Anna’s iPhone");
    Access::setPairedClients(*model, {phone});
    const StatsSample stats{30, 29, 29, 1, 4.25, 3.14, 9.0};
    ActivityWindow window(*model);
    window.resize(640, 320);
    auto* line = child<ElidedLabel>(window, "statistics");
    struct Case {
        const char* name;
        HostStatus status;
        std::vector<SessionPurpose> purposes;
        std::optional<std::string> display;
        const char* text;  // null: no line
    };
    const std::vector<Case> cases{
        {"stopped", HostStatus::stopped(), {SessionPurpose::display}, {}, nullptr},
        {"files-and-terminal", HostStatus::running(), {SessionPurpose::files, SessionPurpose::terminal}, {}, nullptr},
        {"display", HostStatus::running(), {SessionPurpose::files, SessionPurpose::display}, {},
         "30 fps captured · 29 encoded · 4.2 Mbps · encode 3.1 ms avg"},
        {"display-summary", HostStatus::running(), {SessionPurpose::display}, "HDMI-1 1920×1080",
         "30 fps captured · 29 encoded · 4.2 Mbps · encode 3.1 ms avg · display HDMI-1 1920×1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Access::setStatus(*model, c.status);
        std::vector<ViewerSnapshot> viewers;
        for (const SessionPurpose purpose : c.purposes) viewers.push_back(viewerOf(phone, purpose, ago(60), "iOS"));
        Access::setViewers(*model, viewers);
        Access::setStats(*model, stats, c.display);
        grabOf(window);
        EXPECT_EQ(line->isVisible(), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(line->fullText(), QString::fromUtf8(c.text));
        }
    }
    Access::setStats(*model, {25, 25, 25, 0, 3.0, 2.0, 4.0}, "HDMI-1 1920×1080");
    EXPECT_TRUE(line->fullText().startsWith(QStringLiteral("25 fps captured"))) << "follows each second's figures";
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// A screen reader finds the log by its name; the keyboard goes from the log to "Clear" and back, and Space on
// "Clear" clears the log.
TEST_F(ActivityWindowTest, AScreenReaderNamesTheLogAndTabGoesBetweenItAndClear) {
    start();
    model->appendLog("device 1 connected");
    ActivityWindow window(*model);
    grabOf(window);
    const auto elements = accessibleElements(window);
    auto* log = child<QTextEdit>(window, "log");
    const auto found = std::find_if(elements.begin(), elements.end(), [&](QAccessibleInterface* element) {
        return element->object() == log;
    });
    ASSERT_NE(found, elements.end());
    EXPECT_EQ((*found)->text(QAccessible::Name), QStringLiteral("Activity log"));

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    log->setFocus(Qt::TabFocusReason);
    QTest::keyClick(log, Qt::Key_Tab);
    QWidget* clear = QApplication::focusWidget();
    ASSERT_NE(clear, log) << "Tab leaves the log";
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(clear)->text(QAccessible::Name), QStringLiteral("Clear"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(clear)->role(), QAccessible::Button);
    QTest::keyClick(clear, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), log) << "Tab goes round the two";
    QTest::keyClick(log, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), clear);
    QTest::keyClick(clear, Qt::Key_Space);
    EXPECT_TRUE(model->log().empty()) << "Space on \"Clear\" clears the log";
}

TEST_F(ActivityWindowTest, TheLogFollowsItsNewestLineAndClearEmptiesIt) {
    start();
    model->clearLog();
    ActivityWindow window(*model);
    window.resize(480, 240);
    saveGrab(window, QStringLiteral("activity-empty"));
    auto* log = child<QTextEdit>(window, "log");
    auto* clear = child<QAction>(window, "clearLog");
    EXPECT_TRUE(child<QLabel>(window, "nothingYet")->isVisible());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear the log"));

    for (int i = 1; i <= 60; ++i) model->appendLog("device " + std::to_string(i) + " connected");
    grabOf(window);
    EXPECT_FALSE(child<QLabel>(window, "nothingYet")->isVisible());
    EXPECT_TRUE(clear->isEnabled());
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 60);
    EXPECT_EQ(lines.front(), logLineText(model->log().front().date, "device 1 connected"));
    EXPECT_EQ(lines.back(), logLineText(model->log().back().date, "device 60 connected"));
    QScrollBar* scroll = log->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "the newest line in view";

    scroll->setValue(0);
    model->appendLog("stopped");
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "back to the newest line though the user scrolled up";
    EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral("  stopped")));

    // A line too long for the window goes on under its text, not under the time.
    model->appendLog("this Mac cannot encode HEVC 4:2:2 10-bit or HEVC 4:2:0 8-bit in hardware, so it is not offered");
    saveGrab(window, QStringLiteral("activity-log"));
    const QTextLayout* wrapped = log->document()->lastBlock().layout();
    ASSERT_GT(wrapped->lineCount(), 1);
    const qreal timeColumn = QFontMetricsF(log->font()).horizontalAdvance(logTimeText(model->log().back().date) + "  ");
    EXPECT_NEAR(wrapped->lineAt(1).x() - wrapped->lineAt(0).x(), timeColumn, 1.0);

    clear->trigger();
    EXPECT_TRUE(model->log().empty());
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_TRUE(child<QLabel>(window, "nothingYet")->isVisible());
    EXPECT_FALSE(clear->isEnabled());
}

TEST_F(ActivityWindowTest, TheWindowKeepsItsMinimumSizeAndItsCommandOpensIt) {
    start();
    ActivityWindow window(*model);
    window.resize(200, 100);
    grabOf(window);
    EXPECT_EQ(window.size(), ActivityWindow::minimumWindowSize);

    int opened = 0;
    QObject owner;
    QAction* command = ActivityWindow::makeCommand([&] { ++opened; }, &owner);
    EXPECT_EQ(command->text(), QStringLiteral("Activity"));
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    command->trigger();
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace quillmoor::test
