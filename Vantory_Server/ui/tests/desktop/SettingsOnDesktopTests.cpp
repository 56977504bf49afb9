// The Agents tab on a real X server, with everything behind it real: the host model's agent socket, the
// bridge program started by the very command the sheet shows (through a shell, from a folder whose name needs
// quoting) and the X11 clipboard with a device attached to the clipboard bridge.

#include "Vantory_Server/app/ServerApplication.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "Vantory_Server/ui/AddAgentSheet.hpp"
#include "Vantory_Server/ui/AgentRow.hpp"
#include "Vantory_Server/ui/AgentSettings.hpp"
#include "Vantory_Server/ui/CopyBlock.hpp"
#include "Vantory_Server/ui/SettingsView.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "platform/clipboard_qt/X11Pasteboard.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/ClipboardEnd.hpp"
#include "testing/MemoryBoard.hpp"
#include "Vantory_Server/ui/tests/NamedChild.hpp"
#include "testing/qt/QtEvents.hpp"
#include "testing/bridge/BridgeProcess.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

/// A private X server and the QApplication on it, set up as the program sets itself up, for the whole binary.
class ApplicationOnPrivateX : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<testing::PrivateXServer>();
        ::setenv("DISPLAY", server_->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<ServerApplication>(argc_, argv_);
        QApplication::setPalette(test::lightPalette());
    }
    void TearDown() override {
        app_.reset();
        server_.reset();
    }

private:
    int argc_ = 1;
    char name_[23] = "settings_desktop_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<testing::PrivateXServer> server_;
    std::unique_ptr<ServerApplication> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationOnPrivateX);

/// Stands in for an agent host: "claude mcp add NAME -e KEY=VALUE... -- COMMAND..." runs COMMAND at once with
/// each KEY=VALUE in its environment, as the host does when it starts the server it registered.
constexpr const char* agentHost = R"(#!/bin/sh
[ "$1 $2" = "mcp add" ] || exit 64
shift 3
while [ "$1" != "--" ]; do
  [ "$1" = "-e" ] || exit 64
  export "$2"
  shift 2
done
shift
exec "$@"
)";

using testing::child;
using testing::whileProcessing;

class SettingsOnDesktop : public testing::ModelFixture {
protected:
    SettingsOnDesktop() {
        defaults.set("serverEnabled", false);
        start();
        std::filesystem::create_directories(programFolder);
        std::filesystem::create_symlink(QUILLMOOR_MCP_EXECUTABLE, programFolder / "quillmoor-mcp");
        std::filesystem::create_directories(tools);
        std::ofstream(tools / "claude") << agentHost;
        std::filesystem::permissions(tools / "claude", std::filesystem::perms::owner_all);
        view = std::make_unique<SettingsView>(*model, programFolder);
        view->show();
        view->setCurrentIndex(3);
        QApplication::processEvents();
    }

    AgentSettings& pane() { return static_cast<AgentSettings&>(*view->widget(3)); }

    /// Adds an agent through "Add Agent…" and the sheet; returns the sheet, still open on its second step.
    AddAgentSheet* addThroughThePane(const QString& name) {
        QTest::mouseClick(child(pane(), "addAgentButton"), Qt::LeftButton);
        AddAgentSheet* sheet = pane().sheet();
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return nullptr;
        sheet->nameField()->setText(name);
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet->token());
        return sheet;
    }

    void closeSheet() {
        if (!pane().sheet()) return;
        QTest::mouseClick(pane().sheet()->findChild<QPushButton*>(QStringLiteral("doneSheet")), Qt::LeftButton);
        ASSERT_TRUE(testing::processUntil([&] { return pane().sheet() == nullptr; }));
    }

    std::map<std::string, std::string> shellEnvironment() const {
        return {{"PATH", tools.string() + ":/usr/bin:/bin"},
                {"HOME", folder.path().string()},
                {"QUILLMOOR_AGENT_SOCKET", (folder.path() / "agent.sock").string()}};
    }

    std::filesystem::path programFolder = folder.path() / "Vantory \"Beta\" Server's";
    std::filesystem::path tools = folder.path() / "tools";
    std::unique_ptr<SettingsView> view;
};

/// One request to the bridge and the answer with the same id.
nlohmann::json ask(testing::BridgeProcess& bridge, int id, const std::string& method, nlohmann::json params) {
    bridge.writeInput(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
                      "\n");
    for (;;) {
        const auto line = whileProcessing([&] { return bridge.readOutputLine(30s); }, 60s);
        if (!line) return nullptr;
        auto answer = nlohmann::json::parse(*line, nullptr, false);
        if (answer.is_object() && answer.value("id", -1) == id) return answer;
    }
}

TEST_F(SettingsOnDesktop, TheCommandThePaneShowsRunsTheBridgeUntilTheAgentIsRemoved) {
    QTest::mouseClick(child(pane(), "agentsEnabled"), Qt::LeftButton);
    ASSERT_TRUE(model->agentsEnabled());
    AddAgentSheet* sheet = addThroughThePane(QStringLiteral("Claude Code"));
    ASSERT_NE(sheet, nullptr);
    const std::string command = sheet->commandBlock()->text().toStdString();
    closeSheet();

    testing::BridgeProcess bridge("/bin/sh", shellEnvironment(), {"-c", command});
    const auto initialized = ask(bridge, 1, "initialize",
                                 {{"protocolVersion", "2025-03-26"},
                                  {"capabilities", nlohmann::json::object()},
                                  {"clientInfo", {{"name", "settings test"}, {"version", "1"}}}});
    ASSERT_TRUE(initialized.contains("result")) << initialized.dump();
    bridge.writeInput("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    const auto tools = ask(bridge, 2, "tools/list", nlohmann::json::object());
    ASSERT_TRUE(tools.contains("result")) << tools.dump();
    EXPECT_EQ(tools["result"]["tools"].size(), 16u);

    ASSERT_TRUE(testing::processUntil([&] {
        const auto rows = pane().agentRows();
        return rows.size() == 1 && rows.front()->statusText() == "Connected";
    }));
    EXPECT_TRUE(pane().agentRows().front()->showsDot());
    addThroughThePane(QStringLiteral("Night Shift"));
    closeSheet();
    ASSERT_TRUE(testing::processUntil([&] { return pane().agentRows().size() == 2; }));
    EXPECT_EQ(pane().agentRows().back()->statusText(), "Never connected");
    test::saveGrab(*view, QStringLiteral("settings-agents-two"));

    AgentRow* connected = pane().agentRows().front();
    QTest::mouseClick(child(*connected, "removeAgent"), Qt::LeftButton);
    ASSERT_NE(connected->confirmation(), nullptr);
    QTest::mouseClick(child(*connected->confirmation(), "confirmRemove"), Qt::LeftButton);
    const auto ended = whileProcessing([&] { return bridge.finish(60s); }, 60s);
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.standardError, "quillmoor-mcp: Vantory Server ended the session.\n");
    ASSERT_TRUE(testing::processUntil([&] { return pane().agentRows().size() == 1; }));
    EXPECT_EQ(pane().agentRows().front()->agent().name, "Night Shift");
}

TEST_F(SettingsOnDesktop, WhatTheSheetCopiesIsNeverOfferedToADevice) {
    auto clipboardClock = std::make_shared<ManualClock>();
    auto board = std::make_shared<X11Pasteboard>(QGuiApplication::clipboard());
    std::shared_ptr<Executor> mainQueue = QtMainExecutor::make(clipboardClock);
    const auto drainMain = [&] {
        bool drained = false;
        mainQueue->post([&] { drained = true; });
        EXPECT_TRUE(testing::processUntil([&] { return drained; })) << "the main queue never ran";
    };
    testing::ClipboardEnd host{StreamIDs::Side::host, board, mainQueue, clipboardClock, drainMain};
    testing::ClipboardEnd device{StreamIDs::Side::client, std::make_shared<testing::MemoryBoard>(),
                              std::make_shared<SerialQueue>("device main"), clipboardClock};
    testing::ClipboardEnd::link(host, device);
    host.bridge->start(ClipboardBridge::hostPollInterval);
    const auto poll = [&] {
        for (int round = 0; round < 3; ++round) {
            clipboardClock->advance(1s);
            host.settle();
            device.settle();
        }
    };

    // What the user copies elsewhere does reach the device: the bridge is listening.
    QGuiApplication::clipboard()->setText(QStringLiteral("plain words"));
    poll();
    const std::size_t offered = host.offers().size();
    ASSERT_GE(offered, 1u);

    AddAgentSheet* sheet = addThroughThePane(QStringLiteral("Claude Code"));
    ASSERT_NE(sheet, nullptr);
    for (CopyBlock* block : {sheet->commandBlock(), sheet->tokenBlock()}) {
        SCOPED_TRACE(block->text().toStdString());
        const auto before = board->changeCount();
        QTest::mouseClick(block->button(), Qt::LeftButton);
        ASSERT_TRUE(testing::processUntil([&] { return board->changeCount() != before; }));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), block->text()) << "it can be pasted here";
        EXPECT_EQ(board->snapshot(), std::nullopt) << "the clipboard bridge's board withholds it";
        poll();
        EXPECT_EQ(host.offers().size(), offered) << "no offer goes to the device";
    }
    closeSheet();
    testing::ClipboardEnd::unlink(host, device);
}

} // namespace
} // namespace quillmoor
