#include "platform/screen/EventPoster.hpp"
#include "platform/screen/WindowAccess.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11DesktopAccessCheck.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using testing::PrivateXServer;
using testing::ScopedEnv;

// Input, window moves and the permission shown to the user must give one answer on one server.
TEST(DesktopAccessOnX, InputWindowMovesAndTheAccessCheckAgreeOnXTest) {
    const struct {
        std::vector<std::string> serverArguments;
        bool hasXTest;
    } cases[] = {
        {{}, true},
        {{"-extension", "XTEST"}, false},
    };
    for (const auto& c : cases) {
        PrivateXServer server(PrivateXServer::Kind::xvfb, 640, 480, c.serverArguments);
        const auto desktop = X11Desktop::open(server.displayName());
        X11DesktopAccessCheck check(server.displayName());
        EXPECT_EQ(desktop->eventPoster()->isPermitted(), c.hasXTest);
        EXPECT_EQ(desktop->windowAccess()->isTrusted(), c.hasXTest);
        EXPECT_EQ(check.canPostInput(), c.hasXTest);
        EXPECT_TRUE(check.canReadScreen()) << "reading the screen does not need XTest";
    }
}

TEST(DesktopAccessOnX, NothingIsAllowedWithoutADisplay) {
    PrivateXServer server(PrivateXServer::Kind::xvfb, 640, 480);
    const struct {
        std::optional<std::string> display;
        bool allowed;
    } cases[] = {
        {server.displayName(), true},
        {std::nullopt, false},
        {":" + std::to_string(9000 + getpid() % 1000), false},
    };
    for (const auto& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        X11DesktopAccessCheck check;
        EXPECT_EQ(check.canReadScreen(), c.allowed) << c.display.value_or("no DISPLAY");
        EXPECT_EQ(check.canPostInput(), c.allowed) << c.display.value_or("no DISPLAY");
    }
}

} // namespace
} // namespace quillmoor
