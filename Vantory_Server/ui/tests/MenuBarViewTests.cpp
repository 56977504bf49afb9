// The menu-bar panel over a real host model: what it shows in each state, and what its controls do.

#include "Vantory_Server/ui/AccessibleApplication.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/IconButton.hpp"
#include "Vantory_Server/ui/MenuBarView.hpp"
#include "Vantory_Server/ui/MenuRow.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/PairingTexts.hpp"
#include "Vantory_Server/ui/SessionCard.hpp"
#include "Vantory_Server/ui/ShrinkingLabel.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/SymbolTile.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "Vantory_Server/ui/tests/WindowFixture.hpp"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <set>

namespace quillmoor::test {
namespace {

struct Counts {
    int openMainWindow = 0;
    int openSettings = 0;
    int quit = 0;
};

class MenuBarViewTest : public WindowFixture {
protected:
    std::unique_ptr<MenuBarView> makePanel() {
        return std::make_unique<MenuBarView>(
            *model,
            MenuBarView::Actions{[this] { ++counts.openMainWindow; }, [this] { ++counts.openSettings; },
                                 [this] { ++counts.quit; }},
            pinnedClock());
    }

    Counts counts;
};

/// One state of the panel and what it must show.
struct PanelState {
    const char* name;
    HostStatus status;
    std::optional<std::string> code;
    std::optional<double> expiresIn;
    int devices;
    bool agent;
    // Expected:
    const char* countdown;  // null: no countdown line
    int sessionsTop;        // -1: no session cards
    bool secondDivider;
};

const std::vector<PanelState> panelStates{
    {"idle", HostStatus::stopped(), {}, {}, 0, false, nullptr, -1, false},
    {"code-without-expiry", HostStatus::running(), "7QK2M9XD4PRT", {}, 0, false, nullptr, -1, true},
    {"code-counting", HostStatus::running(), "7QK2M9XD4PRT", 179.6, 0, false, "Expires in 3:00", -1, true},
    {"code-expired", HostStatus::running(), "7QK2M9XD4PRT", -5, 0, false, "Expires in 0:00", -1, true},
    {"sessions-under-code", HostStatus::running(), "7QK2M9XD4PRT", 65, 2, true, "Expires in 1:05", 0, true},
    {"sessions-alone", HostStatus::running(), {}, {}, 1, true, nullptr, 10, true},
    {"agent-alone", HostStatus::starting(), {}, {}, 0, true, nullptr, 10, true},
};

TEST_F(MenuBarViewTest, ShowsThePairingBlockSessionCardsAndDividersByState) {
    start();
    const PairedClient phone = pair("Anna’s iPhone");
    const PairedClient laptop = pair("Build Laptop");
    Access::setPairedClients(*model, {phone, laptop});
    for (const PanelState& state : panelStates) {
        SCOPED_TRACE(state.name);
        Access::setStatus(*model, state.status);
        std::optional<Date> expires;
        if (state.expiresIn) expires = later(*state.expiresIn);
        Access::setPairingCode(*model, state.code, expires);
        std::vector<ViewerSnapshot> viewers;
        if (state.devices > 0) viewers.push_back(viewerOf(phone, SessionPurpose::display, ago(300), "iOS"));
        if (state.devices > 1) viewers.push_back(viewerOf(laptop, SessionPurpose::files, ago(3'900), "weirdOS"));
        Access::setViewers(*model, viewers);
        std::vector<AgentSessionSnapshot> agents;
        if (state.agent) agents.push_back({Uuid::random(), "a1", "Claude", ago(30)});
        Access::setAgentSessions(*model, agents);

        auto panel = makePanel();
        saveGrab(*panel, QStringLiteral("panel-") + QString::fromLatin1(state.name));
        EXPECT_EQ(panel->width(), MenuBarView::panelWidth);
        auto* block = child<QWidget>(*panel, "pairingBlock");
        EXPECT_EQ(block->isVisible(), state.code.has_value());
        if (state.code) {
            EXPECT_EQ(child<ShrinkingLabel>(*panel, "pairingCode")->fullText(), "7QK2 M9XD 4PRT");
        }
        auto* countdown = child<QLabel>(*panel, "countdown");
        EXPECT_EQ(countdown->isVisible(), state.countdown != nullptr);
        if (state.countdown) {
            EXPECT_EQ(countdown->text(), QString::fromUtf8(state.countdown));
        }

        auto* sessions = child<QWidget>(*panel, "sessionCards");
        EXPECT_EQ(sessions->isVisible(), state.sessionsTop >= 0);
        if (state.sessionsTop >= 0) {
            EXPECT_EQ(sessions->layout()->contentsMargins().top(), state.sessionsTop);
        }
        const std::vector<SessionCard*> cards = children<SessionCard>(*panel, "sessionCard");
        EXPECT_EQ(cards.size(), static_cast<std::size_t>(state.devices + (state.agent ? 1 : 0)));
        EXPECT_EQ(child<Divider>(*panel, "secondDivider")->isVisible(), state.secondDivider);
    }
}

TEST_F(MenuBarViewTest, SessionCardsTellWhoDoesWhatInTheModelsOrder) {
    start();
    const PairedClient phone = pair("Anna’s iPhone");
    Access::setPairedClients(*model, {phone});
    Access::setViewers(*model, {viewerOf(phone, SessionPurpose::terminal, ago(7'200), std::nullopt),
                                viewerOf(phone, SessionPurpose::files, ago(60), "watchOS")});
    Access::setAgentSessions(*model, {{Uuid::random(), "a1", "Claude", ago(10)}});
    auto panel = makePanel();
    grabOf(*panel);

    const std::vector<SessionCard*> cards = children<SessionCard>(*panel, "sessionCard");
    ASSERT_EQ(cards.size(), 3u);
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("iphone"), QStringLiteral("Using Terminal · 2 h")},
        {QStringLiteral("iphone"), QStringLiteral("Browsing files · 1 min")},
        {QStringLiteral("sparkles"), QStringLiteral("Agent controlling this Mac · just now")},
    };
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(child<SymbolTile>(*cards[i], "symbolTile")->symbol(), expected[i].first) << i;
        EXPECT_EQ(cards[i]->detailLine(), expected[i].second) << i;
    }
}

TEST_F(MenuBarViewTest, StatusLineFollowsTheModelAndAFailureShrinksThenCutsInRed) {
    start();
    auto panel = makePanel();
    auto* dot = child<StatusDot>(*panel, "statusDot");
    auto* status = child<ShrinkingLabel>(*panel, "statusText");
    const std::vector<std::tuple<HostStatus, QString, Tint>> looks{
        {HostStatus::stopped(), QStringLiteral("Stopped"), Tint::secondary},
        {HostStatus::starting(), QStringLiteral("Starting…"), Tint::secondary},
        {HostStatus::running(), QStringLiteral("Running"), Tint::positive},
        {HostStatus::failed("Port 7377 is in use"), QStringLiteral("Port 7377 is in use"), Tint::negative},
    };
    for (const auto& [state, text, tint] : looks) {
        Access::setStatus(*model, state);
        grabOf(*panel);
        EXPECT_EQ(status->fullText(), text);
        EXPECT_EQ(dot->tint(), tint) << text.toStdString();
        EXPECT_EQ(status->property("tint").toString(), tintName(tint));
    }

    const QString failure = QStringLiteral(
        "Could not listen on UDP port 7377: another program is using it. Quit that program or choose another port.");
    Access::setStatus(*model, HostStatus::failed(failure.toStdString()));
    saveGrab(*panel, QStringLiteral("panel-failed"));
    EXPECT_EQ(status->fullText(), failure);
    EXPECT_EQ(status->shownSize(), 10) << "12 points shrunk to 0.8, no further";
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("…")));
    EXPECT_EQ(status->toolTip(), failure);
    EXPECT_EQ(status->height(), QFontMetrics(Fonts::system(12)).height()) << "one line";
    EXPECT_EQ(status->property("tint").toString(), tintName(Tint::negative));
}

TEST_F(MenuBarViewTest, RowsAndButtonsCloseThePopupAndActWhileEndingAGoneAgentDoesNothing) {
    start();
    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(60));
    Access::setAgentSessions(*model, {{Uuid::random(), "a1", "Gone agent", ago(10)}});
    auto panel = makePanel();
    panel->setWindowFlag(Qt::Popup);

    const std::vector<std::pair<const char*, int Counts::*>> rows{
        {"openMainWindow", &Counts::openMainWindow},
        {"showQRCode", &Counts::openMainWindow},
        {"openSettings", &Counts::openSettings},
    };
    for (const auto& [name, counter] : rows) {
        grabOf(*panel);
        ASSERT_TRUE(panel->isVisible());
        const int before = counts.*counter;
        QTest::mouseClick(child<QAbstractButton>(*panel, name), Qt::LeftButton);
        EXPECT_EQ(counts.*counter, before + 1) << name;
        EXPECT_FALSE(panel->isVisible()) << name << " closes the popup first";
    }
    // The row the pointer was over when the popup closed is not lit when it opens again: no leave event
    // reaches a row whose popup has gone.
    grabOf(*panel);
    auto* settingsRow = child<MenuRow>(*panel, "openSettings");
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), settingsRow->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(settingsRow, &enter);
    ASSERT_TRUE(settingsRow->isHovered());
    panel->hide();
    grabOf(*panel);
    EXPECT_FALSE(settingsRow->isHovered());

    QTest::mouseClick(child<MenuRow>(*panel, "quit"), Qt::LeftButton);
    EXPECT_EQ(counts.quit, 1);
    EXPECT_EQ(child<MenuRow>(*panel, "quit")->shortcutText(),
              QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText));
    EXPECT_EQ(child<MenuRow>(*panel, "openSettings")->shortcutText(),
              QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText));

    grabOf(*panel);
    QTest::mouseClick(child<OutlineButton>(*panel, "endSession"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(children<SessionCard>(*panel, "sessionCard").size(), 1u) << "the model still lists it until the service says";
}

// The panel to a keyboard and a screen reader: it is one of the application's windows while it shows; each time
// it opens the keyboard is at its first control, Tab walks every control (the cards' "End" told apart by whom
// they end), Return or Space presses the one it is on and Escape closes the panel.
TEST_F(MenuBarViewTest, TheKeyboardAndAScreenReaderReachEveryControlOfThePopup) {
    start();
    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(60));
    Access::setAgentSessions(*model, {{Uuid::random(), "a1", "Claude", ago(10)},
                                      {Uuid::random(), "a2", "Night Shift", ago(20)}});
    auto panel = makePanel();
    panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    AccessibleApplication::listPopup(*panel);
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    const auto listed = [&] {
        for (int index = 0; index < application->childCount(); ++index)
            if (application->child(index)->object() == panel.get()) return application->child(index);
        return static_cast<QAccessibleInterface*>(nullptr);
    };
    EXPECT_EQ(listed(), nullptr) << "a closed panel is no window";

    grabOf(*panel);
    QAccessibleInterface* window = listed();
    ASSERT_NE(window, nullptr) << "the open panel is one of the application's windows";
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Vantory Server"));
    EXPECT_EQ(application->indexOfChild(window), application->childCount() - 1);
    std::set<std::pair<QAccessible::Role, std::string>> controls;
    for (QAccessibleInterface* element : accessibleElements(*panel))
        if (element->role() == QAccessible::Button || element->role() == QAccessible::CheckBox)
            controls.insert({element->role(), element->text(QAccessible::Name).toStdString()});
    const std::vector<std::string> walk{
        "Accept connections",           "New code",            "Show QR code", "End session with Claude",
        "End session with Night Shift", "Open Vantory Server", "Settings…",    "Quit Vantory Server",
    };
    EXPECT_TRUE(controls.count({QAccessible::CheckBox, walk.front()})) << "the switch reads as on or off";
    for (auto name = walk.begin() + 1; name != walk.end(); ++name)
        EXPECT_TRUE(controls.count({QAccessible::Button, *name})) << *name << " is no named button";

    const auto focusedName = [] {
        QWidget* focused = QApplication::focusWidget();
        return focused ? QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).toStdString()
                       : std::string();
    };
    EXPECT_EQ(focusedName(), walk.front()) << "the panel opens with the keyboard at its first control";
    std::vector<std::string> visited{focusedName()};
    for (std::size_t step = 0; step < walk.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(focusedName());
    }
    std::vector<std::string> expected = walk;
    expected.push_back(walk.front());
    EXPECT_EQ(visited, expected) << "Tab goes round the panel";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focusedName(), "Quit Vantory Server");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(counts.openSettings, 1) << "Return presses the row with the focus";
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(listed(), nullptr);

    grabOf(*panel);
    EXPECT_EQ(focusedName(), walk.front()) << "opening again starts at the top, not where the keyboard last was";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(model->isEnabled()) << "Space turns the switch";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(model->isEnabled()) << "and so does Return";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible()) << "Escape closes the panel";
}

TEST_F(MenuBarViewTest, TheSwitchAndNewCodeTurnTheServerOnAndOff) {
    start();
    auto panel = makePanel();
    grabOf(*panel);
    auto* toggle = child<SwitchToggle>(*panel, "acceptConnections");
    EXPECT_FALSE(toggle->isChecked());

    Access::setEnabled(*model, true);
    EXPECT_TRUE(toggle->isChecked()) << "follows the model";
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(model->isEnabled());
    EXPECT_EQ(defaults.boolean("serverEnabled"), false);

    Access::setPairingCode(*model, "7QK2M9XD4PRT", std::nullopt);
    QTest::mouseClick(child<IconButton>(*panel, "newCode"), Qt::LeftButton);
    EXPECT_TRUE(model->isEnabled()) << "a new code needs the server on";
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(model->status(), HostStatus::running());
    ASSERT_TRUE(model->pairingCode());
    EXPECT_NE(*model->pairingCode(), "7QK2M9XD4PRT");
    EXPECT_EQ(child<ShrinkingLabel>(*panel, "pairingCode")->fullText(), pairingCodeText(*model->pairingCode()));
    EXPECT_TRUE(child<QLabel>(*panel, "countdown")->isVisibleTo(panel.get()));
    EXPECT_EQ(child<ShrinkingLabel>(*panel, "statusText")->fullText(), QStringLiteral("Running"));
}

} // namespace
} // namespace quillmoor::test
