// AT-SPI access on a session bus of the test's own, with the small GTK application on a private X server: the
// accessibility thread lives only as long as its users, and a bus that goes away gives error answers.

#include "Vantory_Server/tests/support/GtkTestApp.hpp"
#include "testing/ChildProcess.hpp"
#include "Vantory_Server/tests/support/ThreadNames.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "testing/PrivateXServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::threadsNamed;

using testing::testApp;

class AccessibilityBus : public ::testing::Test {
protected:
    // libatspi keeps the first session bus it meets for the life of the process: the tests of one process share
    // one X server and one bus, which last until the process ends, and each test starts an app of its own.
    struct Desktop {
        testing::PrivateXServer server{testing::PrivateXServer::Kind::xvfb, 640, 480};
        std::unique_ptr<ChildProcess> bus;
    };

    static Desktop& desktop() {
        static const std::unique_ptr<Desktop> shared = [] {
            auto made = std::make_unique<Desktop>();
            ::setenv("DISPLAY", made->server.displayName().c_str(), 1);
            ::unsetenv("AT_SPI_BUS_ADDRESS");
            made->bus = std::make_unique<ChildProcess>(
                std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
            const auto address = made->bus->readLine(std::chrono::steady_clock::now() + 10s);
            if (!address) throw std::runtime_error("the session bus gave no address");
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
            return made;
        }();
        return *shared;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop().bus);
        app = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", testApp, "Bus Test Window", "bus-test-app"});
        ASSERT_TRUE(app->waitForLine("ready"));
    }

    // The app's element, asked for until the app has registered on the accessibility bus.
    static std::optional<AccessibleElement> applicationOf(AccessibilityAccess& access, pid_t pid) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (auto found = access.application(pid)) return found;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // A read that fails as a request may: no answer, or an accessibility error.
    static bool readFails(AccessibilityAccess& access, const AccessibleElement& element) {
        try {
            return !access.read(element).has_value();
        } catch (const AccessibilityFailure&) {
            return true;
        }
    }

    // What is wrong once the bus has gone away, or "" when nothing is. Stops the process's bus for good.
    std::string whatABusGoneAwayLeavesWrong() {
        auto access = AtspiAccessibility::open();
        const auto application = applicationOf(*access, app->pid());
        if (!application) return "the app never showed on the bus";
        const auto windows = access->windows(*application);
        if (!windows || windows->empty()) return "the app showed no window";

        // Gone while in use: the bus, and with it the app.
        desktop().bus.reset();
        app.reset();
        bool failed = false;
        for (int attempt = 0; attempt < 50 && !failed; ++attempt) failed = readFails(*access, windows->front());
        if (!failed) return "the app is gone, yet its window still reads";
        access.reset();

        // Gone before a new user comes.
        access = AtspiAccessibility::open();
        try {
            if (access->application(12345678).has_value()) return "an app that never was is found";
        } catch (const AccessibilityFailure&) {
        }
        if (!readFails(*access, windows->front())) return "a new user still reads a window of the bus that went away";
        return "";
    }

    std::unique_ptr<ChildProcess> app;
};

TEST_F(AccessibilityBus, TheAccessibilityThreadRunsOnlyWhileItHasUsers) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto first = AtspiAccessibility::open();
        auto second = AtspiAccessibility::open();
        EXPECT_EQ(threadsNamed("atspi"), 1);
        const auto application = applicationOf(*second, app->pid());
        ASSERT_TRUE(application);
        first.reset();
        EXPECT_TRUE(second->read(*application).has_value()) << "the remaining user is still served";
        second.reset();
        EXPECT_EQ(threadsNamed("atspi"), 0) << "nothing dispatches the bus once its users are gone";
    }
}

// The bus goes for good in a process of its own, so that the tests after it still have theirs.
TEST_F(AccessibilityBus, ABusThatGoesAwayGivesErrorAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string wrong = whatABusGoneAwayLeavesWrong();
            std::fputs(wrong.c_str(), stderr);
            std::exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quillmoor
