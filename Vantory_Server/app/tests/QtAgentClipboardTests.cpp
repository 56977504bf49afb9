#include "Vantory_Server/app/QtAgentClipboard.hpp"

#include "testing/PrivateQtDisplay.hpp"
#include "testing/core/XclipClipboard.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmoor {
namespace {

// The agents' tools call the clipboard from their own threads while the main thread runs the Qt event loop,
// which also has to answer other programs that paste what an agent copied.
TEST(QtAgentClipboard, AgentsShareTheDesktopClipboardWithOtherPrograms) {
    quillmoor::testing::PrivateQtDisplay display(640, 480);
    QGuiApplication application(display.argc, display.argv);

    QtAgentClipboard clipboard;
    quillmoor::testing::XclipClipboard otherProgram;
    std::optional<std::string> before, pasted, copiedByPerson;
    std::thread agent([&] {
        before = clipboard.text();
        clipboard.setText("from an agent: naïve ✓");
        pasted = otherProgram.text();
        otherProgram.setText("from a person");
        // We learn that another program took the clipboard from an X event, which may come a moment later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            copiedByPerson = clipboard.text();
        } while (copiedByPerson != "from a person" && std::chrono::steady_clock::now() < deadline);
        QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QGuiApplication::exec();
    agent.join();

    EXPECT_EQ(before, std::nullopt);
    EXPECT_EQ(pasted, "from an agent: naïve ✓");
    EXPECT_EQ(copiedByPerson, "from a person");
}

} // namespace
} // namespace quillmoor
