#pragma once

// The program as people and service managers run it: installed in a private folder, on a private X server
// with a session bus of its own, its settings and support files in private folders too.

#include "Vantory_Server/app/tests/ServerProcess.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/Eventually.hpp"
#include "testing/UdpSocket.hpp"
#include "testing/PrivateXServer.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {

/// What the program said, for a failure's message.
std::string said(ServerProcess& server);

/// An MCP client's first request, numbered `id`, as one line with its newline.
std::string mcpInitialize(int id);

/// What a command printed on standard output.
std::string output(const std::string& command);

/// The shared `eventually` with the program's longer default limit: a whole sanitized program starts behind
/// each of these conditions.
template <class Condition>
bool patiently(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return eventually(std::move(condition), limit);
}

/// A desktop session's own bus: what it starts on demand (the accessibility bus, for one) keeps its sockets in the
/// session's runtime folder and serves the session's display, rather than sharing the user's with every test.
struct SessionBus {
    std::unique_ptr<ChildProcess> daemon;
    /// Empty when the bus did not start.
    std::string address;
};
SessionBus startSessionBus(const PrivateXServer& display, const std::filesystem::path& runtimeFolder);

class Program : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// SetUp on Xorg with the dummy driver, whose spare outputs make displays of any shape; skips the test
    /// where Xorg cannot start.
    void setUpOnXorgDummy(int width, int height);

    /// The user's settings file; every test serves devices on a port of its own.
    void writeSettings(const std::string& more);

    std::string program(const std::string& name) const { return (folder_ / "bin" / name).string(); }

    /// Everything the program reads of its surroundings is private to this test; the mark is inherited by
    /// whatever the program starts, so that the test can find such processes later.
    std::map<std::string, std::string> environment() const;

    std::unique_ptr<ServerProcess> launch(std::map<std::string, std::string> extra = {});

    std::filesystem::path agentSocket() const { return folder_ / "data" / "Quillmoor" / "agent.sock"; }
    bool serving() const { return std::filesystem::exists(agentSocket()); }

    /// Processes that carry this test's mark in their environment: the program and anything it started.
    std::vector<pid_t> markedProcesses() const;
    /// The running copies of the program this test installed.
    std::vector<pid_t> runningServers() const { return running("vantory-server"); }
    /// The running processes of `name`, one of the programs this test installed.
    std::vector<pid_t> running(const std::string& name) const;

    /// A command run against the test's display.
    std::string onDisplay(const std::string& command) const;

    /// Points this process's accessibility requests at the program's session bus and display, where the test
    /// reads the program's windows as a screen reader does.
    void readAccessibilityOfTheProgram() const;
    /// Starts openbox on the test's display, as the README's headless display has, and waits until it manages
    /// the screen: it places the windows that do not say where they go.
    void startWindowManager();
    /// Starts a tray on the test's display, at the top right of the screen, and waits until it shows and takes icons.
    void startTray();
    /// The program's icon window embedded in another one (a tray's) and shown; none while there is none.
    std::optional<std::string> iconInTray() const;
    /// The shown windows that sit on the screen itself (not in a tray) and meet `criteria`, given as xdotool's
    /// search takes them.
    std::vector<std::string> shownWindows(const std::string& criteria) const;
    /// Whether a window whose title matches `title`, an extended regular expression, is shown on the screen.
    bool showsWindow(const std::string& title) const { return !shownWindows("--name '" + title + "'").empty(); }
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    /// Where `window` is on the screen.
    Geometry geometryOf(const std::string& window) const;
    /// Whether the main window is shown: a window titled "Vantory Server" of its size (the panel is untitled,
    /// and X gives an untitled window the program's name).
    bool showsMainWindow() const;
    /// Whether the keyboard's focus is in a window whose title matches `title`.
    bool focusIsIn(const std::string& title) const;

    /// The X server the program runs on, as a fixture asks for it before SetUp.
    PrivateXServer::Kind displayKind_ = PrivateXServer::Kind::xvfb;
    int displayWidth_ = 1280, displayHeight_ = 800;

    std::filesystem::path folder_;
    std::unique_ptr<PrivateXServer> display_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> tray_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::string busAddress_;
    std::string mark_;
    std::uint16_t port_ = UdpSocket::freePort();

private:
    /// Whether the shown `window` sits in another window (a tray's) rather than on the screen, or in a window
    /// manager's frame; none when not shown.
    std::optional<bool> embedded(const std::string& window) const;
    /// One user's copies of one executable are one program to the hand-off, so tests that run side by side
    /// each install the programs in a folder of their own (as hard links where the file system allows).
    void install();
};

} // namespace quillmoor::testing
