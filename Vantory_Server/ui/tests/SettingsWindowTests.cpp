// The settings window on a real host model over private stores: the port field's rules, one configuration
// change per control, the footers, the agents list, removal and the add sheet.

#include "Vantory_Server/engine/HostSettings.hpp"
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "Vantory_Server/ui/AddAgentSheet.hpp"
#include "Vantory_Server/ui/AgentRow.hpp"
#include "Vantory_Server/ui/AgentSettings.hpp"
#include "Vantory_Server/ui/ConnectionSettings.hpp"
#include "Vantory_Server/ui/CopyBlock.hpp"
#include "Vantory_Server/ui/DisplaySettings.hpp"
#include "Vantory_Server/ui/RegistrationCommand.hpp"
#include "Vantory_Server/ui/SettingsView.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "Vantory_Server/ui/tests/NamedChild.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace quillmoor {
namespace {

using test::saveGrab;

using test::pinned;
const std::filesystem::path programFolder = "/opt/Vantory Server";

using testing::child;

/// Chooses option `index` as a person does: opens the list and clicks the row.
void choose(QComboBox* box, int index) {
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(testing::processUntil([&] { return list->isVisible(); }));
    const QRect row = list->visualRect(list->model()->index(index, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(testing::processUntil([&] { return !list->isVisible(); }));
}

class SettingsWindowTest : public testing::ModelFixture {
protected:
    SettingsWindowTest() {
        // The server stays off: every assignment is seen without an engine restarting on the ports tried here.
        defaults.set("serverEnabled", false);
        start();
    }

    /// The window as the program shows it: offscreen, with the pinned clock.
    SettingsView& view() {
        if (!view_) {
            view_ = std::make_unique<SettingsView>(*model, programFolder, [] { return pinned; });
            view_->show();
            QApplication::processEvents();
        }
        return *view_;
    }
    QWidget& tab(int index) {
        view().setCurrentIndex(index);
        QApplication::processEvents();
        return *view().widget(index);
    }
    AgentSettings& agentsTab() { return static_cast<AgentSettings&>(tab(3)); }
    /// The Add Agent sheet opened from the Agents tab, on its second step once Return added "Claude Code", and
    /// active; null when it did not get there.
    AddAgentSheet* addedSheet() {
        agentsTab().openSheet();
        AddAgentSheet* sheet = agentsTab().sheet();
        if (!sheet) return nullptr;
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        sheet->activateWindow();
        return sheet->token() && QTest::qWaitForWindowActive(sheet) ? sheet : nullptr;
    }

    std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsWindowTest, ThePortFieldKeepsFiveDigitsAndStoresOnlyARealPortWhenCommitted) {
    enum class Commit { returnKey, focusLeaves };
    struct Case {
        const char* typed;
        const char* shownWhileTyping;
        Commit commit;
        std::uint16_t stored;
        int changes;
    };
    const std::vector<Case> cases{
        {"80a80", "8080", Commit::returnKey, 8080, 1},
        {"123456", "12345", Commit::focusLeaves, 12345, 1},
        {"", "", Commit::returnKey, 12345, 0},
        {"0", "0", Commit::focusLeaves, 12345, 0},
        {"65536", "65536", Commit::returnKey, 12345, 0},
        {"99999", "99999", Commit::focusLeaves, 12345, 0},
        {"- 7 +3x7.7", "7377", Commit::returnKey, 7377, 1},
        {"07378", "07378", Commit::focusLeaves, 7378, 1},
        {"7378", "7378", Commit::returnKey, 7378, 0},
    };
    auto& connection = static_cast<ConnectionSettings&>(tab(0));
    QLineEdit* port = connection.portField();
    auto* elsewhere = child(connection, "openAtLogin");
    EXPECT_EQ(port->text(), QString::number(this->port)) << "the field shows the port in use when it appears";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        port->setFocus();
        ASSERT_TRUE(testing::processUntil([&] { return port->hasFocus(); }));
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Backspace);
        QTest::keyClicks(port, QString::fromLatin1(c.typed));
        EXPECT_EQ(port->text(), QString::fromLatin1(c.shownWhileTyping));
        QSignalSpy changed(model.get(), &HostModel::configurationChanged);
        if (c.commit == Commit::returnKey)
            QTest::keyClick(port, Qt::Key_Return);
        else
            elsewhere->setFocus();
        ASSERT_TRUE(testing::processUntil([&] { return !port->hasFocus() || c.commit == Commit::returnKey; }));
        EXPECT_EQ(changed.count(), c.changes);
        EXPECT_EQ(model->configuration().port, c.stored);
        EXPECT_EQ(port->text(), QString::number(c.stored)) << "the field shows the port in use after a commit";
    }

    SCOPED_TRACE("focus coming and going without typing");
    QSignalSpy changed(model.get(), &HostModel::configurationChanged);
    port->setFocus();
    ASSERT_TRUE(testing::processUntil([&] { return port->hasFocus(); }));
    elsewhere->setFocus();
    ASSERT_TRUE(testing::processUntil([&] { return !port->hasFocus(); }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(loadHostConfiguration(defaults).port, 7378) << "what was stored is what the model holds";
}

TEST_F(SettingsWindowTest, EachControlAssignsTheConfigurationOnceAndAnEqualChoiceNothing) {
    using Edit = std::function<void(HostConfiguration&)>;
    struct Case {
        int tab;
        const char* control;
        int option;  // -1: a switch, clicked
        Edit expected;
    };
    const std::vector<Case> cases{
        {0, "inputEnabled", -1, [](auto& c) { c.inputEnabled = false; }},
        {0, "shareClipboardAndFiles", -1, [](auto& c) { c.shareClipboardAndFiles = false; }},
        {0, "allowTerminal", -1, [](auto& c) { c.allowTerminal = true; }},
        {0, "logInput", -1, [](auto& c) { c.logInput = true; }},
        {1, "displayMode", 2, [](auto& c) { c.displayMode = arrangement::DisplayMode::extend; }},
        {1, "displayMode", 1, [](auto& c) { c.displayMode = arrangement::DisplayMode::takeover; }},
        {1, "restoreWindows", -1, [](auto& c) { c.restoreWindows = false; }},
        {1, "useVirtualDisplay", -1, [](auto& c) { c.useVirtualDisplay = false; }},
        {1, "compositeCursor", -1, [](auto& c) { c.compositeCursor = true; }},
        {1, "allowDisplaySleep", -1, [](auto& c) { c.allowDisplaySleep = true; }},
        {2, "fps", 2, [](auto& c) { c.fps = 120; }},
        {2, "fps", 0, [](auto& c) { c.fps = 30; }},
        {2, "bitrate", 3, [](auto& c) { c.bitrate = 80'000'000; }},
        {2, "bitrate", 0, [](auto& c) { c.bitrate = 10'000'000; }},
        {2, "maxFrameQP", 0, [](auto& c) { c.maxFrameQP = 0; }},
        {2, "maxFrameQP", 2, [](auto& c) { c.maxFrameQP = 26; }},
        {2, "codecCeiling", 1, [](auto& c) { c.codecCeiling = VideoCodec::h264; }},
        {2, "codecCeiling", 0, [](auto& c) { c.codecCeiling = std::nullopt; }},
        {2, "chromaCeiling", 0, [](auto& c) { c.chromaCeiling = Chroma::yuv420; }},
        {2, "colorSpace", 1, [](auto& c) { c.colorSpace = ColorSpace::displayP3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control + std::string(" ") + std::to_string(c.option));
        QWidget& page = tab(c.tab);
        HostConfiguration expected = model->configuration();
        c.expected(expected);
        QSignalSpy changed(model.get(), &HostModel::configurationChanged);
        if (c.option < 0) {
            QTest::mouseClick(child(page, c.control), Qt::LeftButton);
        } else {
            auto* box = child<QComboBox>(page, c.control);
            choose(box, c.option);
            EXPECT_EQ(box->currentIndex(), c.option);
        }
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(model->configuration(), expected);
        EXPECT_EQ(loadHostConfiguration(defaults), expected) << "saved at once";
        if (c.option >= 0) {
            choose(child<QComboBox>(page, c.control), c.option);
            EXPECT_EQ(changed.count(), 1) << "choosing the option already chosen assigns nothing";
        }
    }
}

TEST_F(SettingsWindowTest, TheModelsOwnSettingsFollowTheirControls) {
    QWidget& connection = tab(0);
    QTest::mouseClick(child(connection, "openAtLogin"), Qt::LeftButton);
    EXPECT_TRUE(model->openAtLogin());
    EXPECT_TRUE(loginItem->isEnabled()) << "the autostart entry is written";

    AgentSettings& agents = agentsTab();
    QSignalSpy enabled(model.get(), &HostModel::agentsEnabledChanged);
    QTest::mouseClick(child(agents, "agentsEnabled"), Qt::LeftButton);
    EXPECT_TRUE(model->agentsEnabled());
    EXPECT_EQ(enabled.count(), 1);

    struct Case {
        int option;
        bool ownDisplay;
        const char* footer;
    };
    const std::vector<Case> cases{
        {1, false, "Agents see and use the main display at its own size, scaled down for their screenshots."},
        {1, false, "Agents see and use the main display at its own size, scaled down for their screenshots."},
        {0, true, "Made when an agent starts working and removed after five idle minutes. This Mac's screens show it "
                  "while it exists. A device connecting takes over from it."},
    };
    EXPECT_EQ(agents.screenFooter().toStdString(), cases.back().footer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        choose(child<QComboBox>(agents, "agentsOwnDisplay"), c.option);
        EXPECT_EQ(model->agentsOwnDisplay(), c.ownDisplay);
        EXPECT_EQ(agents.screenFooter().toStdString(), c.footer);
    }
}

TEST_F(SettingsWindowTest, TheArrangementFooterAndItsControlsFollowTheDisplaySettings) {
    using arrangement::DisplayMode;
    struct Case {
        bool virtualDisplay;
        DisplayMode mode;
        const char* footer;
    };
    const std::vector<Case> cases{
        {true, DisplayMode::mirror,
         "Your screens mirror a display shaped like the device, so the whole desktop takes its shape."},
        {true, DisplayMode::takeover,
         "The desktop moves onto a display shaped like the device; your screens keep their own content."},
        {true, DisplayMode::extend, "The device gets an extra, empty screen beside your own."},
        {false, DisplayMode::extend, "Devices see this Mac's main display at its own size."},
        {false, DisplayMode::takeover, "Devices see this Mac's main display at its own size."},
    };
    auto& display = static_cast<DisplaySettings&>(tab(1));
    auto* mode = child<QComboBox>(display, "displayMode");
    auto* restore = child<SwitchToggle>(display, "restoreWindows");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.footer);
        HostConfiguration configuration = model->configuration();
        configuration.useVirtualDisplay = c.virtualDisplay;
        configuration.displayMode = c.mode;
        configuration.restoreWindows = false;
        model->setConfiguration(configuration);
        EXPECT_EQ(display.arrangementFooter().toStdString(), c.footer);
        EXPECT_EQ(mode->isEnabled(), c.virtualDisplay);
        EXPECT_EQ(restore->isEnabled(), c.virtualDisplay);
        EXPECT_EQ(mode->currentText(), c.mode == DisplayMode::mirror     ? "Mirror"
                                       : c.mode == DisplayMode::takeover ? "Take over"
                                                                         : "Extend")
            << "a disabled picker still shows the stored value";
        EXPECT_FALSE(restore->isChecked());
    }
}

// A change the settings file cannot take is said on the page that made it, and the control keeps the change.
TEST_F(SettingsWindowTest, AChangeThatCannotBeSavedIsSaidOnThePageThatMadeIt) {
    auto& display = static_cast<DisplaySettings&>(tab(1));
    auto* notice = child<QLabel>(display, "unsavedSettings");
    EXPECT_FALSE(notice->isVisible());
    // A folder in the file's place stops every writer, the superuser too.
    const auto file = folder.path() / "defaults.json";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);

    auto* cursor = child<SwitchToggle>(display, "compositeCursor");
    const bool drawn = cursor->isChecked();
    QTest::mouseClick(cursor, Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text().toStdString(), "could not save the settings: cannot write " + file.string() + ": Is a directory");
    EXPECT_EQ(notice->property("tint").toString(), tintName(Tint::alert));
    EXPECT_EQ(model->configuration().compositeCursor, !drawn);
    EXPECT_EQ(cursor->isChecked(), !drawn);
    saveGrab(view(), QStringLiteral("settings-unsaved"));

    std::filesystem::remove(file);
    QTest::mouseClick(cursor, Qt::LeftButton);
    EXPECT_TRUE(testing::processUntil([&] { return !notice->isVisible(); }));
}

TEST_F(SettingsWindowTest, PickersShowTheDefaultsAndNoOptionForAValueTheyDoNotOffer) {
    struct Case {
        const char* control;
        const char* byDefault;
    };
    const std::vector<Case> cases{{"fps", "60 fps"},        {"bitrate", "40 Mbps"},
                                  {"maxFrameQP", "Sharp (QP 32)"}, {"codecCeiling", "HEVC"},
                                  {"chromaCeiling", "4:2:2 10-bit"}, {"colorSpace", "sRGB"}};
    QWidget& video = tab(2);
    for (const auto& c : cases) EXPECT_EQ(child<QComboBox>(video, c.control)->currentText(), c.byDefault) << c.control;
    QWidget& display = tab(1);
    EXPECT_TRUE(child<SwitchToggle>(display, "useVirtualDisplay")->isChecked());
    EXPECT_EQ(child<QComboBox>(display, "displayMode")->currentText(), "Mirror");

    HostConfiguration foreign = model->configuration();
    foreign.fps = 25;
    foreign.bitrate = 15'000'000;
    foreign.maxFrameQP = 40;
    foreign.codecCeiling = VideoCodec::hevc;
    model->setConfiguration(foreign);
    tab(2);
    for (const char* control : {"fps", "bitrate", "maxFrameQP", "codecCeiling"})
        EXPECT_EQ(child<QComboBox>(video, control)->currentIndex(), -1) << control;
    choose(child<QComboBox>(video, "bitrate"), 1);
    EXPECT_EQ(model->configuration().bitrate, 20'000'000);
}

TEST_F(SettingsWindowTest, AgentRowsTellWhetherAndWhenTheAgentConnected) {
    struct Case {
        std::optional<Date> lastUsed;
        bool connected;
        const char* status;
    };
    const std::vector<Case> cases{
        {std::nullopt, false, "Never connected"},
        {Date{pinned.secondsSinceReference - 300}, false, "Last connected 5 minutes ago"},
        {Date{pinned.secondsSinceReference - 2 * 86'400}, false, "Last connected 2 days ago"},
        {std::nullopt, true, "Connected"},
        {Date{pinned.secondsSinceReference - 300}, true, "Connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AgentRow row(AgentCredential{"id", "Helper", {}, pinned, c.lastUsed}, c.connected,
                     [](const AgentCredential&) {}, [] { return pinned; });
        EXPECT_EQ(row.statusText().toStdString(), c.status);
        EXPECT_EQ(row.showsDot(), c.connected);
        // A screen reader tells one agent's button from another's.
        EXPECT_EQ(child<QPushButton>(row, "removeAgent")->accessibleName(), QStringLiteral("Remove Helper"));
    }
}

TEST_F(SettingsWindowTest, TheAgentsSectionListsTheModelsAgentsAboveTheAddButton) {
    AgentSettings& agents = agentsTab();
    auto* empty = child<QLabel>(agents, "noAgents");
    auto* add = child<QPushButton>(agents, "addAgentButton");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_LT(empty->mapTo(&agents, QPoint()).y(), add->mapTo(&agents, QPoint()).y());
    saveGrab(view(), QStringLiteral("settings-agents-empty"));

    model->addAgent("Claude Code");
    model->addAgent("Night Shift");
    QApplication::processEvents();
    EXPECT_FALSE(empty->isVisible());
    std::vector<std::string> names;
    for (AgentRow* row : agents.agentRows()) {
        names.push_back(row->agent().name);
        EXPECT_EQ(row->statusText(), "Never connected");
        EXPECT_LT(row->mapTo(&agents, QPoint()).y(), add->mapTo(&agents, QPoint()).y());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Claude Code", "Night Shift"}));

    // The keyboard goes down the page as it reads, the rows added later included: Tab from the switch passes
    // the picker and each row's "Remove" before "Add Agent…", and Backtab from the tabs reaches "Add Agent…".
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    QWidget* focused = child(agents, "agentsEnabled");
    focused->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (int press = 0; press < 4; ++press) {
        QTest::keyClick(focused, Qt::Key_Tab);
        visited.push_back(focused = QApplication::focusWidget());
    }
    const std::vector<QWidget*> rowButtons{child(*agents.agentRows()[0], "removeAgent"),
                                           child(*agents.agentRows()[1], "removeAgent")};
    EXPECT_EQ(visited, (std::vector<QWidget*>{child(agents, "agentsOwnDisplay"), rowButtons[0], rowButtons[1], add}));
    QWidget* tabs = view().findChild<QTabBar*>();
    tabs->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tabs, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), add);
}

TEST_F(SettingsWindowTest, RemovingAnAgentAsksFirstAndOnlyTheDestructiveAnswerRemovesIt) {
    model->addAgent("Claude Code");
    model->addAgent("Night Shift");
    AgentSettings& agents = agentsTab();
    ASSERT_EQ(agents.agentRows().size(), 2u);
    AgentRow* row = agents.agentRows().front();

    for (const char* answer : {"cancelRemove", "confirmRemove"}) {
        SCOPED_TRACE(answer);
        QTest::mouseClick(child(*row, "removeAgent"), Qt::LeftButton);
        QMessageBox* question = row->confirmation();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "Remove Claude Code?");
        EXPECT_EQ(question->informativeText(), "Its token stops working at once, and a session using it ends.");
        EXPECT_EQ(model->agents().size(), 2u) << "nothing is removed while the question is open";
        if (std::string(answer) == "confirmRemove") {
            saveGrab(*question, QStringLiteral("settings-agents-remove"));
            // Wide enough for its title in a window's title bar, and "Remove" in the colour of what cannot be undone.
            EXPECT_GE(question->width(), QFontMetrics(QApplication::font()).horizontalAdvance(question->windowTitle()) + 120);
            EXPECT_EQ(child(*question, "confirmRemove")->property("tint").toString(), tintName(Tint::alert));
        }
        QTest::mouseClick(child(*question, answer), Qt::LeftButton);
        QApplication::processEvents();
    }
    ASSERT_EQ(model->agents().size(), 1u);
    EXPECT_EQ(model->agents().front().name, "Night Shift");
    EXPECT_EQ(agentTokens.agents().size(), 1u) << "the credential is revoked";
    ASSERT_TRUE(testing::processUntil([&] { return agents.agentRows().size() == 1; }));
    EXPECT_EQ(model->log().back().text, "removed agent \"Claude Code\"");
}

TEST_F(SettingsWindowTest, TheSheetAddsANamedAgentThenShowsItsTokenOnce) {
    AgentSettings& agents = agentsTab();
    QTest::mouseClick(child(agents, "addAgentButton"), Qt::LeftButton);
    AddAgentSheet* sheet = agents.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "Claude Code");
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    saveGrab(*sheet, QStringLiteral("settings-add-agent-name"));

    for (const char* blank : {"", "   ", " \t "}) {
        SCOPED_TRACE(blank);
        sheet->nameField()->setText(QString::fromLatin1(blank));
        EXPECT_FALSE(sheet->addButton()->isEnabled());
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        EXPECT_TRUE(model->agents().empty()) << "a blank name adds nothing";
        EXPECT_FALSE(sheet->token());
    }

    sheet->nameField()->setText(QStringLiteral("  Night Shift\t"));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(sheet->token());
    const std::string token = *sheet->token();
    ASSERT_EQ(model->agents().size(), 1u);
    EXPECT_EQ(model->agents().front().name, "Night Shift");
    EXPECT_EQ(child<QLabel>(*sheet->findChild<QWidget*>("addedStep"), "sheetTitle")->text(), "Night Shift Added");
    EXPECT_EQ(sheet->commandBlock()->text().toStdString(), registrationCommand(token, programFolder));
    EXPECT_EQ(sheet->tokenBlock()->text().toStdString(), token);
    for (const LogLine& line : model->log()) EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;

    EXPECT_TRUE(sheet->agentsOffWarning()->isVisible());
    saveGrab(*sheet, QStringLiteral("settings-add-agent-added"));
    model->setAgentsEnabled(true);
    EXPECT_FALSE(sheet->agentsOffWarning()->isVisible()) << "the warning follows the model while the sheet is open";
    model->setAgentsEnabled(false);
    EXPECT_TRUE(sheet->agentsOffWarning()->isVisible());

    QTest::mouseClick(sheet->tokenBlock()->button(), Qt::LeftButton);
    EXPECT_EQ(sheet->tokenBlock()->button()->text(), "Copied");
    EXPECT_EQ(sheet->commandBlock()->button()->text(), "Copy");
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text().toStdString(), token);
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), "secret");
    EXPECT_TRUE(copied->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));

    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(testing::processUntil([&] { return agents.sheet() == nullptr; }));
    EXPECT_EQ(model->agents().size(), 1u) << "closing adds nothing more";

    agents.openSheet();
    ASSERT_NE(agents.sheet(), nullptr);
    EXPECT_EQ(agents.sheet()->nameField()->text(), "Claude Code") << "each sheet starts afresh";
    EXPECT_FALSE(agents.sheet()->token());
    QTest::keyClick(agents.sheet(), Qt::Key_Escape);
    ASSERT_TRUE(testing::processUntil([&] { return agents.sheet() == nullptr; }));
    EXPECT_EQ(model->agents().size(), 1u);
}

// The window's keys work wherever its focus is, a picker included: Ctrl+Tab and Ctrl+PageDown go on to the next
// tab, with Shift or PageUp back, round the ends; Escape and Ctrl+W close the window.
TEST_F(SettingsWindowTest, TabKeysWorkFromAPickerAndEscapeOrCtrlWCloses) {
    SettingsView& settings = view();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    struct Press {
        /// The control that has the focus when the keys are pressed.
        const char* focused;
        int key;
        Qt::KeyboardModifiers modifiers;
        int tabAfter;
    };
    const std::vector<Press> presses{
        {"displayMode", Qt::Key_Tab, Qt::ControlModifier, 2},
        {"fps", Qt::Key_PageDown, Qt::ControlModifier, 3},
        {"agentsOwnDisplay", Qt::Key_Tab, Qt::ControlModifier, 0},
        {"port", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 3},
        {"agentsOwnDisplay", Qt::Key_PageUp, Qt::ControlModifier, 2},
        {"codecCeiling", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
    };
    settings.setCurrentIndex(1);
    for (const Press& press : presses) {
        SCOPED_TRACE(press.focused);
        QWidget* focused = child(*settings.currentWidget(), press.focused);
        ASSERT_NE(focused, nullptr);
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(testing::processUntil([&] { return focused->hasFocus(); }));
        QTest::keyClick(focused, Qt::Key(press.key), press.modifiers);
        EXPECT_EQ(settings.currentIndex(), press.tabAfter);
    }

    for (const QKeySequence& closing : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(closing.toString().toStdString());
        settings.show();
        // Over the window, its sheet takes Escape for itself alone.
        settings.setCurrentIndex(3);
        agentsTab().openSheet();
        AddAgentSheet* sheet = agentsTab().sheet();
        ASSERT_NE(sheet, nullptr);
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_Escape));
        ASSERT_TRUE(testing::processUntil([&] { return agentsTab().sheet() == nullptr; }));
        EXPECT_TRUE(settings.isVisible()) << "Escape in the sheet closed the settings window too";

        settings.setCurrentIndex(1);
        settings.activateWindow();
        ASSERT_TRUE(testing::processUntil([&] { return QApplication::activeWindow() == &settings; }));
        QWidget* picker = child(*settings.currentWidget(), "displayMode");
        ASSERT_NE(picker, nullptr);
        picker->setFocus(Qt::TabFocusReason);
        QTest::keySequence(picker, closing);
        EXPECT_FALSE(settings.isVisible());
    }
}

// A picker's open list takes Escape for itself alone: the list closes and the window stays; the next Escape
// closes the window, from whichever control has the focus.
TEST_F(SettingsWindowTest, EscapeClosesAPickersOpenListBeforeTheWindow) {
    struct Focus {
        int tab;
        /// The picker whose list opens, then the control with the focus at the second Escape.
        const char* picker;
        const char* control;
    };
    const std::vector<Focus> focuses{
        {1, "displayMode", "displayMode"}, {2, "fps", "codecCeiling"}, {3, "agentsOwnDisplay", "agentsEnabled"}};
    SettingsView& settings = view();
    for (const Focus& focus : focuses) {
        SCOPED_TRACE(focus.picker);
        settings.show();
        settings.setCurrentIndex(focus.tab);
        settings.activateWindow();
        ASSERT_TRUE(testing::processUntil([&] { return QApplication::activeWindow() == &settings; }));
        auto* picker = child<QComboBox>(*settings.currentWidget(), focus.picker);
        ASSERT_NE(picker, nullptr);
        picker->setFocus(Qt::TabFocusReason);
        const int chosen = picker->currentIndex();
        QTest::keyClick(picker, Qt::Key_Space);
        QAbstractItemView* list = picker->view();
        ASSERT_TRUE(testing::processUntil([&] { return list->isVisible() && QApplication::activePopupWidget(); }));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(testing::processUntil([&] { return !list->isVisible(); }));
        QApplication::processEvents();
        EXPECT_TRUE(settings.isVisible()) << "Escape in the open list closed the settings window";
        EXPECT_EQ(picker->currentIndex(), chosen) << "Escape chose the row it passed over";

        settings.activateWindow();
        ASSERT_TRUE(testing::processUntil([&] { return QApplication::activeWindow() == &settings; }));
        QWidget* control = child(*settings.currentWidget(), focus.control);
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(testing::processUntil([&] { return control->hasFocus(); }));
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(settings.isVisible());
    }
}

TEST_F(SettingsWindowTest, TheSheetsTextsShowNoCaretAndTheKeyboardGoesToTheirButtons) {
    AddAgentSheet* sheet = addedSheet();
    ASSERT_NE(sheet, nullptr);

    for (int press = 0; press < 8; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(qobject_cast<QTextEdit*>(QApplication::focusWidget()), nullptr)
            << "Tab number " << press + 1 << " went into a text";
    }

    // Without blinking a caret stays drawn, so a grab shows it if there is one: the text looks the same
    // clicked as before.
    struct SteadyCaret {
        const int flashTime = QApplication::cursorFlashTime();
        SteadyCaret() { QApplication::setCursorFlashTime(0); }
        ~SteadyCaret() { QApplication::setCursorFlashTime(flashTime); }
    } steady;
    for (CopyBlock* block : {sheet->commandBlock(), sheet->tokenBlock()}) {
        SCOPED_TRACE(block->text().toStdString());
        auto* text = child<QTextEdit>(*block, "copyText");
        ASSERT_NE(text, nullptr);
        const QImage before = text->viewport()->grab().toImage();
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->viewport()->rect().center());
        ASSERT_TRUE(testing::processUntil([&] { return text->hasFocus(); }));
        EXPECT_TRUE(text->viewport()->grab().toImage() == before) << "the click drew a caret";
    }
    saveGrab(*sheet, QStringLiteral("settings-add-agent-text-clicked"));
}

// After "Add" a screen reader tells the sheet's two blocks and their buttons apart: the texts are named by what
// they hold, each "Copy" by what it copies, and the keyboard stops at each button by that name.
TEST_F(SettingsWindowTest, AScreenReaderTellsTheSheetsBlocksAndButtonsApart) {
    AddAgentSheet* sheet = addedSheet();
    ASSERT_NE(sheet, nullptr);

    std::multiset<std::string> buttons;
    std::map<std::string, std::string> texts;
    for (QAccessibleInterface* element : test::accessibleElements(*sheet)) {
        if (element->state().invisible) continue;
        const std::string name = element->text(QAccessible::Name).toStdString();
        if (element->role() == QAccessible::Button) buttons.insert(name);
        if (element->role() == QAccessible::EditableText && element->textInterface())
            texts[name] = element->textInterface()->text(0, element->textInterface()->characterCount()).toStdString();
    }
    EXPECT_EQ(buttons, (std::multiset<std::string>{"Copy command", "Copy token", "Done"}));
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"Command", sheet->commandBlock()->text().toStdString()},
                                                          {"Token", *sheet->token()}}));

    std::vector<std::string> stops;
    QWidget* copyCommand = sheet->commandBlock()->button();
    ASSERT_TRUE(testing::processUntil([&] {
        // The settings window may still be coming forward under the sheet: the sheet is activated until it stays.
        if (QApplication::activeWindow() != sheet) sheet->activateWindow();
        copyCommand->setFocus(Qt::TabFocusReason);
        return copyCommand->hasFocus();
    }));
    for (int press = 0; press < 3; ++press) {
        QWidget* focused = QApplication::focusWidget();
        stops.push_back(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).toStdString());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"Copy command", "Copy token", "Done"}));
}

TEST_F(SettingsWindowTest, EachTabIsGrabbed) {
    const std::vector<std::pair<int, const char*>> tabs{
        {0, "settings-connection"}, {1, "settings-display"}, {2, "settings-video"}};
    for (const auto& [index, name] : tabs) {
        tab(index);
        saveGrab(view(), QString::fromLatin1(name));
    }
    HostConfiguration off = model->configuration();
    off.useVirtualDisplay = false;
    model->setConfiguration(off);
    tab(1);
    saveGrab(view(), QStringLiteral("settings-display-off"));
}

TEST(RegistrationCommand, QuotesTheBridgesPathSoThatAShellRunsItAsShown) {
    struct Case {
        const char* folder;
        const char* quoted;
    };
    const std::vector<Case> cases{
        {"/opt/Vantory Server", "\"/opt/Vantory Server/quillmoor-mcp\""},
        {"/home/anna/Anna's Apps", "\"/home/anna/Anna's Apps/quillmoor-mcp\""},
        {"/tmp/Vantory \"Beta\" Server's", "'/tmp/Vantory \"Beta\" Server'\\''s/quillmoor-mcp'"},
        {"/tmp/$HOME `id` \\ !", "'/tmp/$HOME `id` \\ !/quillmoor-mcp'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(registrationCommand("qm_T0k-en", c.folder),
                  std::string("claude mcp add quillmoor -e QUILLMOOR_AGENT_TOKEN=qm_T0k-en -- ") + c.quoted);
        // What a shell makes of the quoted word is the path itself.
        const std::string path = std::string(c.folder) + "/quillmoor-mcp";
        FILE* shell = ::popen(("printf %s " + shellQuoted(path)).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string read;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) read.append(buffer, n);
        EXPECT_EQ(::pclose(shell), 0);
        EXPECT_EQ(read, path);
    }
}

} // namespace
} // namespace quillmoor
