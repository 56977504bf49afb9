#include "Vantory_Server/ui/AgentRow.hpp"
#include "Vantory_Server/ui/Banner.hpp"
#include "Vantory_Server/ui/DeviceRow.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/InfoRow.hpp"
#include "Vantory_Server/ui/MenuRow.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/PermissionRow.hpp"
#include "Vantory_Server/ui/SessionCard.hpp"
#include "Vantory_Server/ui/SymbolTile.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "Vantory_Server/ui/tests/NamedChild.hpp"
#include "testing/qt/QtEvents.hpp"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace quillmoor {
namespace {

using test::grabOf;
using test::saveGrab;
using test::near;
using test::over;

using test::pinned;

using test::ago;

ViewClock pinnedClock() { return [] { return pinned; }; }

using testing::child;

TEST(SessionCard, ShowsWhatTheSessionDoesForHowLongAndEndsItAtOnce) {
    int ended = 0;
    SessionCard card({QStringLiteral("laptopcomputer"), QStringLiteral("Anna’s MacBook"),
                      QStringLiteral("Browsing files"), ago(3'900)},
                     [&] { ++ended; }, pinnedClock());
    card.resize(340, card.sizeHint().height());
    const QImage image = grabOf(card);
    EXPECT_EQ(card.detailLine(), QStringLiteral("Browsing files · 1 h 5 min"));
    EXPECT_EQ(child<ElidedLabel>(card, "sessionName")->fullText(), QStringLiteral("Anna’s MacBook"));
    EXPECT_EQ(child<SymbolTile>(card, "symbolTile")->symbol(), QStringLiteral("laptopcomputer"));
    EXPECT_TRUE(near(image.pixelColor(card.width() / 2, 2), over(Theme::accentWash(), Theme::windowFill()), 2))
        << "the accent wash";

    auto* end = child<OutlineButton>(card, "endSession");
    EXPECT_EQ(end->text(), QStringLiteral("End"));
    EXPECT_EQ(end->tint(), Tint::negative);
    QTest::mouseClick(end, Qt::LeftButton);
    EXPECT_EQ(ended, 1) << "no confirmation";
}

TEST(SessionCard, ALongNameIsCutRatherThanWideningTheCard) {
    SessionCard card({QStringLiteral("sparkles"), QString(80, QLatin1Char('A')),
                      QStringLiteral("Agent controlling this Mac"), pinned},
                     [] {}, pinnedClock());
    card.resize(340, card.sizeHint().height());
    grabOf(card);
    EXPECT_EQ(card.width(), 340);
    EXPECT_TRUE(child<ElidedLabel>(card, "sessionName")->text().endsWith(QStringLiteral("…")));
    EXPECT_EQ(card.detailLine(), QStringLiteral("Agent controlling this Mac · just now"));
}

// In the panel a card is narrower than the panel; what the session does is cut before how long it has lasted.
TEST(SessionCard, ANarrowCardKeepsTheDurationWhole) {
    SessionCard card({QStringLiteral("sparkles"), QStringLiteral("Claude Code"),
                      QStringLiteral("Agent controlling this Mac"), ago(3'900)},
                     [] {}, pinnedClock());
    card.resize(260, card.sizeHint().height());
    saveGrab(card, QStringLiteral("session-card-narrow"));
    EXPECT_EQ(card.detailLine(), QStringLiteral("Agent controlling this Mac · 1 h 5 min"));
    auto* duration = child<QLabel>(card, "sessionDuration");
    EXPECT_EQ(duration->text(), QStringLiteral(" · 1 h 5 min"));
    EXPECT_GE(duration->width(), duration->sizeHint().width()) << "the duration is cut";
    EXPECT_TRUE(child<ElidedLabel>(card, "sessionDetail")->text().endsWith(QStringLiteral("…")));
}

TEST(MenuRow, ShowsTheNativeShortcutTextRunsOnClickOrShortcutAndLightsUpUnderThePointer) {
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* quit = new MenuRow(QStringLiteral("Quit Vantory Server"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    auto* plain = new MenuRow(QStringLiteral("Plain"), QKeySequence());
    layout->addWidget(quit);
    layout->addWidget(plain);
    panel.resize(340, 80);
    int runs = 0;
    QObject::connect(quit, &QAbstractButton::clicked, [&] { ++runs; });
    const QImage idle = grabOf(panel);
    panel.activateWindow();

    EXPECT_EQ(quit->shortcutText(), QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText));
    EXPECT_TRUE(plain->shortcutText().isEmpty());
    EXPECT_EQ(quit->height(), 26);
    QTest::mouseClick(quit, Qt::LeftButton);
    QTest::keyClick(&panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);

    const QPoint corner = quit->mapTo(&panel, QPoint(quit->width() / 2, 2));
    EXPECT_FALSE(near(idle.pixelColor(corner), Theme::accent(), 30));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(quit, &enter);
    EXPECT_TRUE(quit->isHovered());
    EXPECT_TRUE(near(grabOf(panel).pixelColor(corner), Theme::accent(), 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(quit, &leave);
    EXPECT_FALSE(quit->isHovered());

    plain->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(near(grabOf(panel).pixelColor(plain->mapTo(&panel, QPoint(plain->width() / 2, 2))),
                     Theme::accent(), 2))
        << "the keyboard's focus lights a row as the pointer does";
}

TEST(InfoRow, CutsALongValueInTheMiddleAndKeepsTheWholeForCopying) {
    const QString host = QStringLiteral("a-very-long-host-name-for-this-workstation.example.internal");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new InfoRow(QStringLiteral("Hostname"), host);
    layout->addWidget(row);
    window.resize(272, 40);
    grabOf(window);
    auto* value = child<ElidedLabel>(*row, "infoValue");
    EXPECT_EQ(value->fullText(), host);
    EXPECT_EQ(value->toolTip(), host);
    const QString shown = value->text();
    ASSERT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_TRUE(host.startsWith(shown.section(QStringLiteral("…"), 0, 0)));
    EXPECT_TRUE(host.endsWith(shown.section(QStringLiteral("…"), 1)));
    EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(child<QLabel>(*row, "infoLabel")->text(), QStringLiteral("Hostname")) << "the label is never cut";

    row->setValue(QStringLiteral("10.0.0.5"));
    EXPECT_EQ(value->text(), QStringLiteral("10.0.0.5"));
    EXPECT_TRUE(value->toolTip().isEmpty());
}

struct PermissionState {
    Permission permission;
    bool granted;
    bool askedBefore;
    bool optional, allowed, allow, hint;
};

class PermissionRows : public ::testing::TestWithParam<PermissionState> {};

TEST_P(PermissionRows, ShowAllowedOrAllowWithTheOptionalMarkAndTheHint) {
    const PermissionState& state = GetParam();
    int requests = 0;
    PermissionRow row(state.permission, [&] { ++requests; });
    row.setState(state.granted, state.askedBefore);
    grabOf(row);
    EXPECT_EQ(child<QLabel>(row, "optional")->isVisible(), state.optional);
    EXPECT_EQ(child<QWidget>(row, "allowed")->isVisible(), state.allowed);
    EXPECT_EQ(child<QLabel>(row, "hint")->isVisible(), state.hint);
    auto* allow = child<OutlineButton>(row, "allow");
    ASSERT_EQ(allow->isVisible(), state.allow);
    EXPECT_EQ(row.toolTip(), PermissionRow::purpose(state.permission));
    if (state.allow) {
        EXPECT_EQ(allow->tint(), Tint::accent);
        QTest::mouseClick(allow, Qt::LeftButton);
        EXPECT_EQ(requests, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, PermissionRows,
    ::testing::Values(PermissionState{Permission::screenRecording, false, false, false, false, true, false},
                      PermissionState{Permission::screenRecording, false, true, false, false, true, true},
                      PermissionState{Permission::accessibility, true, true, false, true, false, false},
                      PermissionState{Permission::fullDiskAccess, false, false, true, false, true, false},
                      PermissionState{Permission::fullDiskAccess, false, true, true, false, true, true},
                      PermissionState{Permission::fullDiskAccess, true, false, false, true, false, false}));

TEST(PermissionRow, NamesEachPermissionAndSaysWhyItIsNeeded) {
    EXPECT_EQ(PermissionRow::displayName(Permission::screenRecording), QStringLiteral("Screen Recording"));
    EXPECT_EQ(PermissionRow::displayName(Permission::accessibility), QStringLiteral("Accessibility"));
    EXPECT_EQ(PermissionRow::displayName(Permission::fullDiskAccess), QStringLiteral("Full Disk Access"));
    EXPECT_EQ(PermissionRow::purpose(Permission::accessibility),
              QStringLiteral("Needed to control the mouse and keyboard, and to put windows back."));
    PermissionRow row(Permission::accessibility, [] {});
    row.setState(false, true);
    EXPECT_EQ(child<QLabel>(row, "hint")->text(),
              QStringLiteral("Already on? Remove it in System Settings with \u2212, then add it again."));
}

TEST(Banner, WrapsALongDetailAndTakesTheTintAsAWash) {
    const QString failure = QStringLiteral("Could not listen on UDP port 7377: the address is already in use by "
                                           "another program on this computer.");
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* banner = new Banner(QStringLiteral("exclamationmark.triangle"), Tint::negative,
                              QStringLiteral("The server could not start"), failure);
    layout->addWidget(banner);
    page.resize(420, 10);
    const QImage image = grabOf(page);
    EXPECT_EQ(banner->detail(), failure);
    auto* detail = child<QLabel>(*banner, "bannerDetail");
    EXPECT_GT(detail->height(), 2 * detail->fontMetrics().height()) << "wraps rather than cuts";
    const QPoint inside = banner->mapTo(&page, QPoint(banner->width() - 6, banner->height() / 2));
    EXPECT_TRUE(near(image.pixelColor(inside),
                     over(SystemColors::withOpacity(Theme::negative(), 0.08), Theme::windowFill()), 2))
        << image.pixelColor(inside).name().toStdString();
}

PairedClient client(std::optional<Date> lastSeen = std::nullopt) {
    return PairedClient{Bytes(16, 7), "Anna’s iPhone", Bytes(32, 1), ago(2 * 86'400), lastSeen};
}

ViewerSnapshot viewer(SessionPurpose purpose, std::optional<std::string> platform) {
    return ViewerSnapshot{Uuid{}, purpose, "Anna’s iPhone", platform, Bytes(16, 7), ago(300)};
}

struct DeviceState {
    const char* name;
    std::optional<Date> lastSeen;
    std::optional<ViewerSnapshot> viewer;
    std::optional<std::string> platform;
    const char* symbol;
    const char* status;
    const char* button;
};

class DeviceRows : public ::testing::TestWithParam<DeviceState> {};

TEST_P(DeviceRows, ShowThePlatformAndEitherWhenLastSeenOrWhatTheConnectedDeviceDoes) {
    const DeviceState& state = GetParam();
    DeviceRow row(client(state.lastSeen), {[](const ViewerSnapshot&) {}, [](const PairedClient&) {}}, pinnedClock());
    row.setState(state.viewer, state.platform);
    grabOf(row);
    EXPECT_EQ(row.statusText().toStdString(), state.status);
    EXPECT_EQ(child<SymbolTile>(row, "symbolTile")->symbol().toStdString(), state.symbol);
    EXPECT_EQ(child<OutlineButton>(row, "deviceButton")->text().toStdString(), state.button);
    EXPECT_EQ(row.findChild<QWidget*>(QStringLiteral("statusDot"))->isVisible(), state.viewer.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    States, DeviceRows,
    ::testing::Values(
        DeviceState{"never_resumed", std::nullopt, std::nullopt, std::string("iOS"), "iphone",
                    "iOS · Paired 2 days ago", "Remove"},
        DeviceState{"seen", ago(3 * 3'600), std::nullopt, std::string("iPadOS"), "ipad",
                    "iPadOS · Last seen 3 hours ago", "Remove"},
        DeviceState{"no_platform", ago(60), std::nullopt, std::nullopt, "iphone", "Last seen 1 minute ago",
                    "Remove"},
        DeviceState{"display", std::nullopt, viewer(SessionPurpose::display, "macOS"), std::string("iOS"),
                    "laptopcomputer", "Controlling this Mac · 5 min", "End session"},
        DeviceState{"files", std::nullopt, viewer(SessionPurpose::files, std::nullopt), std::string("iPadOS"),
                    "ipad", "Browsing files · 5 min", "End session"},
        DeviceState{"terminal", std::nullopt, viewer(SessionPurpose::terminal, "Linux"), std::nullopt, "pc",
                    "Using Terminal · 5 min", "End session"}),
    [](const auto& info) { return std::string(info.param.name); });

/// A device row and what its actions were called with.
struct DeviceRowFixture {
    std::vector<ViewerSnapshot> ended;
    std::vector<PairedClient> removed;
    DeviceRow row{client(), {[this](const ViewerSnapshot& v) { ended.push_back(v); },
                             [this](const PairedClient& c) { removed.push_back(c); }},
                  pinnedClock()};

    /// Answers the open removal question with the button named `answer`.
    void answer(const char* answer) {
        QMessageBox* box = row.confirmation();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        QTest::mouseClick(child<QPushButton>(*box, answer), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(row.confirmation(), nullptr);
    }
};

TEST(DeviceRow, RemovalAlwaysAsksFirstWhileEndSessionActsAtOnce) {
    DeviceRowFixture f;
    f.row.setState(std::nullopt, std::string("iOS"));
    grabOf(f.row);
    auto* button = child<OutlineButton>(f.row, "deviceButton");

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(f.row.confirmation()->text(), QStringLiteral("Remove Anna’s iPhone?"));
    EXPECT_EQ(f.row.confirmation()->informativeText(),
              QStringLiteral("It will need a new pairing code to connect to this Mac again."));
    f.answer("cancelRemove");
    EXPECT_TRUE(f.removed.empty());

    // A right click on the row offers the one item, drawn red as what cannot be undone is, and asks too. A menu
    // that ran a loop of its own would hold the test until this closes it.
    QTimer closesAMenuLeftOpen;
    closesAMenuLeftOpen.setSingleShot(true);
    closesAMenuLeftOpen.callOnTimeout([] {
        if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    });
    closesAMenuLeftOpen.start(testing::patience);
    const QPoint inside(10, 10);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, f.row.mapToGlobal(inside));
    QApplication::sendEvent(&f.row, &rightClick);
    auto* menu = child<QMenu>(f.row, "deviceMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(testing::processUntil([&] { return menu->isVisible(); }));
    auto* menuItem = child<QAction>(f.row, "removeDevice");
    EXPECT_EQ(menu->actions(), QList<QAction*>{menuItem});
    EXPECT_EQ(menuItem->text(), QStringLiteral("Remove Anna’s iPhone…"));
    const QImage drawn = saveGrab(*menu, QStringLiteral("device-row-menu"));
    int red = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            if (pixel.red() > pixel.green() + 80 && pixel.red() > pixel.blue() + 80) ++red;
        }
    EXPECT_GT(red, 30) << "the item is not drawn as destructive";
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menuItem).center());
    f.answer("confirmRemove");
    ASSERT_EQ(f.removed.size(), 1u);
    EXPECT_EQ(f.removed[0], client());

    const ViewerSnapshot connected = viewer(SessionPurpose::display, "iOS");
    f.row.setState(connected, std::string("iOS"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(f.row.confirmation(), nullptr) << "no question before ending a session";
    ASSERT_EQ(f.ended.size(), 1u);
    EXPECT_EQ(f.ended[0], connected);

    menuItem->trigger();
    EXPECT_EQ(f.row.confirmation()->informativeText(),
              QStringLiteral("It will be disconnected, and will need a new pairing code to connect again."));
    f.answer("confirmRemove");
    EXPECT_EQ(f.removed.size(), 2u);
    EXPECT_EQ(f.ended.size(), 1u);
}

// The relative times of the rows and cards read the present: while a row is on the screen its "46 seconds ago"
// goes on counting, and a window shown again minutes later shows the new time at once, not the one it had.
TEST(RelativeTimes, StayCurrentWhileShownAndReadThePresentWhenShownAgain) {
    Date now = pinned;
    const ViewClock clock = [&] { return now; };
    PairedClient paired = client();
    paired.pairedAt = ago(46);
    DeviceRow device(paired, {[](const ViewerSnapshot&) {}, [](const PairedClient&) {}}, clock);
    device.setState(std::nullopt, std::nullopt);
    AgentRow agent(AgentCredential{"a1", "Claude", Bytes(32, 1), ago(3'600), ago(46)}, false, [](const auto&) {},
                   clock);
    SessionCard card({QStringLiteral("sparkles"), QStringLiteral("Claude"), QStringLiteral("Agent controlling this Mac"),
                      ago(46)},
                     [] {}, clock);
    const auto texts = [&] {
        return std::vector<std::string>{device.statusText().toStdString(), agent.statusText().toStdString(),
                                        card.detailLine().toStdString()};
    };
    for (QWidget* shown : std::initializer_list<QWidget*>{&device, &agent, &card}) grabOf(*shown);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Paired 46 seconds ago", "Last connected 46 seconds ago",
                                                 "Agent controlling this Mac · just now"}));

    now = Date{pinned.secondsSinceReference + 20};
    EXPECT_TRUE(testing::processUntil([&] {
        return texts()[0] == "Paired 1 minute ago" && texts()[1] == "Last connected 1 minute ago";
    })) << ::testing::PrintToString(texts());

    for (QWidget* shown : std::initializer_list<QWidget*>{&device, &agent, &card}) shown->hide();
    now = Date{pinned.secondsSinceReference + 7 * 60};
    for (QWidget* shown : std::initializer_list<QWidget*>{&device, &agent, &card}) shown->show();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Paired 7 minutes ago", "Last connected 7 minutes ago",
                                                 "Agent controlling this Mac · 7 min"}))
        << "shown again, each reads the present at once";
}

} // namespace
} // namespace quillmoor
