#include "core/terminal/Shell.hpp"

#include "core/tests/TerminalTestSupport.hpp"
#include "testing/core/TestShell.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/messages/TerminalProtocol.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevice;
using testing::Scratch;
using testing::TestShell;

TerminalOpen newShellRequest(std::int64_t columns = 80, std::int64_t rows = 24) {
    return TerminalOpen{std::nullopt, 0, columns, rows};
}

// A real shell attached to a recording device, in a home of the test's own, with every delay on a manual clock.
struct RunningShell {
    template <class Work>
    auto onQueue(Work work) -> std::invoke_result_t<Work> {
        return runAndWait(shell->queue(), std::move(work));
    }

    /// `context`, when given, replaces the test shell's.
    explicit RunningShell(const std::string& path, std::int64_t columns = 80, std::int64_t rows = 24,
                          const std::optional<ShellLaunch::Context>& context = std::nullopt) {
        std::error_code error;
        shell = Shell::start(ShellLaunch::plan(path, context.value_or(testShell.context())), columns, rows,
                             TerminalProtocol::detachedLifetime, clock, error);
        EXPECT_TRUE(shell) << error.message();
        onQueue([&] {
            shell->attach(link, newShellRequest(columns, rows), true);
            shell->startWatching();
        });
    }
    ~RunningShell() {
        if (!shell) return;
        // Leave no process behind, whatever the test did.
        onQueue([&] { shell->terminate(); });
        clock->advance(Shell::killGrace);
    }

    void type(const std::string& text) {
        shell->queue().post([s = shell, data = bytesOf(text)] { s->write(data); });
    }
    /// Turns off the terminal's echo and the prompts, so that output is only what commands print.
    [[nodiscard]] bool quiet() {
        type("stty -echo; PS1=''; PS2=''; echo QUI''ET\n");
        return device.waitForOutput("QUIET\r\n");
    }
    [[nodiscard]] bool waitUntilEnded() {
        return testing::eventually([&] { return onQueue([&] { return shell->ended(); }); });
    }

    TestShell testShell;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeDevice device;
    std::shared_ptr<TerminalLink> link = device.link();
    std::shared_ptr<Shell> shell;
};

std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> all;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        all.push_back(line);
    }
    return all;
}

TEST(ShellTest, StartsWithExactlyTheFreshEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::optional<std::string> lang;
    };
    const Case cases[] = {
        {"nothing to pass on", std::nullopt, std::nullopt},
        {"server's TMPDIR and LANG", "/var/tmp/vq", "C.UTF-8"},
    };
    for (const auto& c : cases) {
        TestShell testShell;
        auto context = testShell.context();
        context.serverTmpdir = c.tmpdir;
        context.serverLang = c.lang;
        RunningShell running("/usr/bin/env", 80, 24, context);
        auto exit = running.device.waitForExit();
        ASSERT_TRUE(exit) << c.name;
        EXPECT_EQ(*exit, (TerminalExit{0, std::nullopt})) << c.name;

        std::set<std::string> names;
        std::string lang;
        for (const auto& line : lines(running.device.output())) {
            names.insert(line.substr(0, line.find('=')));
            if (line.rfind("LANG=", 0) == 0) lang = line.substr(5);
        }
        std::set<std::string> expected{"HOME", "USER",        "LOGNAME",      "SHELL", "PATH",
                                       "TERM", "COLORTERM", "TERM_PROGRAM", "LANG"};
        if (c.tmpdir) expected.insert("TMPDIR");
        EXPECT_EQ(names, expected) << c.name;
        EXPECT_EQ(lang, c.lang.value_or(context.defaultLocaleInstalled ? "en_US.UTF-8" : "C.UTF-8")) << c.name;
        EXPECT_EQ(running.shell->program(), "env");
    }
}

TEST(ShellTest, RunsALoginShellOnATerminal) {
    for (const char* path : {"/bin/sh", "/bin/bash"}) {
        RunningShell running(path);
        ASSERT_TRUE(running.quiet()) << path;
        running.type("echo \"$0\"; tty; echo ho''me=$PWD\n");
        ASSERT_TRUE(running.device.waitForOutput("home=")) << path;
        ASSERT_TRUE(running.device.waitForOutput("\r\n")) << path;
        const auto program = std::filesystem::path(path).filename().string();
        EXPECT_NE(running.device.output().find("-" + program + "\r\n/dev/pts/"), std::string::npos)
            << running.device.output();
        EXPECT_TRUE(running.device.waitForOutput("home=" + running.testShell.home().string() + "\r\n"));
    }
}

TEST(ShellTest, ReportsHowTheShellEnded) {
    struct Case {
        const char* name;
        std::string path;
        std::string typed;
        TerminalExit expected;
    };
    const Case cases[] = {
        {"exit status", "/bin/sh", "exit 3\n", TerminalExit{3, std::nullopt}},
        {"killed by a signal", "/bin/sh", "kill -9 $$\n", TerminalExit{std::nullopt, 9}},
        {"bash exit status", "/bin/bash", "exit 0\n", TerminalExit{0, std::nullopt}},
        {"cannot execute", "/nonexistent/shell", "", TerminalExit{127, std::nullopt}},
    };
    for (const auto& c : cases) {
        RunningShell running(c.path);
        if (!c.typed.empty()) running.type(c.typed);
        auto exit = running.device.waitForExit();
        ASSERT_TRUE(exit) << c.name;
        EXPECT_EQ(*exit, c.expected) << c.name;
        EXPECT_EQ(running.device.exits().size(), 1u) << c.name;
        EXPECT_TRUE(running.onQueue([&] { return running.shell->ended(); })) << c.name;
        // After the end, nothing more happens: attach fails, input and resizes are dropped.
        EXPECT_FALSE(running.onQueue([&] { return running.shell->attach(running.link, newShellRequest(), false); }));
        running.onQueue([&] {
            running.shell->write(bytesOf("echo more\n"));
            running.shell->resize(100, 30);
        });
        EXPECT_EQ(running.onQueue([&] { return running.shell->pendingInputSize(); }), 0u);
    }
}

TEST(ShellTest, CollectsTheLastOutputBeforeReportingTheExit) {
    RunningShell running("/bin/sh");
    ASSERT_TRUE(running.quiet());
    running.type("head -c 200000 /dev/zero; exit 4\n");
    auto exit = running.device.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 4);
    EXPECT_EQ(running.device.zeroBytes(), 200000u);
    // The exit is the last thing the device hears.
    EXPECT_EQ(running.device.messages().back().type, MessageType::terminalExit);
}

TEST(ShellTest, WindowSizeIsClampedAndFollowsResizes) {
    struct Case {
        const char* name;
        std::int64_t startColumns, startRows;
        std::int64_t resizeColumns, resizeRows;
        std::string expected; // what `stty size` prints: rows, then columns
    };
    const Case cases[] = {
        {"plain resize", 80, 24, 100, 30, "30 100"},
        {"spawn clamps", 70000, -3, 0, 0, "0 65535"},
        {"resize caps", 80, 24, 70000, 5, "5 65535"},
        {"resize with zero rows is ignored", 81, 25, 120, 0, "25 81"},
        {"resize with negative columns is ignored", 81, 25, -1, 40, "25 81"},
    };
    for (const auto& c : cases) {
        RunningShell running("/bin/sh", c.startColumns, c.startRows);
        ASSERT_TRUE(running.quiet()) << c.name;
        running.onQueue([&] { running.shell->resize(c.resizeColumns, c.resizeRows); });
        running.type("echo size=$(stty size)\n");
        EXPECT_TRUE(running.device.waitForOutput("size=" + c.expected + "\r\n"))
            << c.name << ": " << running.device.output();
    }
}

TEST(ShellTest, AttachReplaysWhatTheDeviceHasNotSeen) {
    RunningShell running("/bin/sh");
    ASSERT_TRUE(running.quiet());
    running.type("echo fir''st\n");
    ASSERT_TRUE(running.device.waitForOutput("first\r\n"));
    const auto everything = running.device.output();
    const std::uint64_t end = everything.size();
    const Uuid id = running.shell->id();

    struct Case {
        const char* name;
        std::optional<Uuid> shellID;
        std::uint64_t received;
        bool fresh;
        TerminalOpened expected;
        std::string replay;
    };
    const Case cases[] = {
        {"up to date", id, end, false, TerminalOpened{id, end, false}, ""},
        {"missed the tail", id, end - 7, false, TerminalOpened{id, end - 7, false}, "first\r\n"},
        {"claims more than was written", id, end + 100, false, TerminalOpened{id, end, false}, ""},
        {"another shell's id", Uuid::random(), end, false, TerminalOpened{id, 0, true}, everything},
        {"no id", std::nullopt, end, false, TerminalOpened{id, 0, true}, everything},
        {"first attach", id, end, true, TerminalOpened{id, 0, true}, everything},
    };
    for (const auto& c : cases) {
        FakeDevice other;
        auto link = other.link();
        ASSERT_TRUE(running.onQueue(
            [&] { return running.shell->attach(link, TerminalOpen{c.shellID, c.received, 0, 0}, c.fresh); }));
        ASSERT_EQ(other.opened().size(), 1u) << c.name;
        EXPECT_EQ(other.opened()[0], c.expected) << c.name;
        EXPECT_EQ(other.output(), c.replay) << c.name;
        // The replay, when there is one, is a single message right after the answer.
        EXPECT_EQ(other.messages().size(), c.replay.empty() ? 1u : 2u) << c.name;
    }
}

TEST(ShellTest, ReplayAfterTrimmingStartsAtTheBufferAndReportsTheGap) {
    RunningShell running("/bin/sh");
    ASSERT_TRUE(running.quiet());
    running.type("head -c 700000 /dev/zero; echo E''ND\n");
    ASSERT_TRUE(running.device.waitForOutput("END\r\n"));
    const std::uint64_t end = running.device.dataBytes();
    const auto kept = running.onQueue([&] { return running.shell->keptOutput(); });
    EXPECT_LE(kept, static_cast<std::size_t>(TerminalProtocol::replayCapacity));
    EXPECT_GT(kept, static_cast<std::size_t>(TerminalProtocol::replayCapacity) * 3 / 4);

    FakeDevice other;
    auto link = other.link();
    running.onQueue([&] { running.shell->attach(link, TerminalOpen{running.shell->id(), 10, 0, 0}, false); });
    ASSERT_EQ(other.opened().size(), 1u);
    EXPECT_EQ(other.opened()[0], (TerminalOpened{running.shell->id(), end - kept, true}));
    EXPECT_EQ(other.output(), running.device.output().substr(end - kept));
}

TEST(ShellTest, ABackedUpDeviceBoundsWhatIsBufferedAndLosesNothing) {
    RunningShell running("/bin/sh");
    ASSERT_TRUE(running.quiet());
    running.device.keepNoData();
    constexpr std::uint64_t total = 50ull << 20;
    running.type("head -c " + std::to_string(total) + " /dev/zero; exit 0\n");

    // The device drains nothing until the shell has paused; then it drains all and time moves on to the next
    // back-pressure check, which lets the shell read on.
    int pauses = 0;
    for (;;) {
        ASSERT_TRUE(running.device.waitFor(
            [](const FakeDevice& d) { return d.sawExit() || d.currentBacklog() > Shell::pauseBacklog; }));
        if (running.device.sawExit()) break;
        ++pauses;
        // Once the pump round that crossed the limit is over, nothing more is read until time moves on.
        const auto kept = running.onQueue([&] { return running.shell->keptOutput(); });
        EXPECT_LE(kept, static_cast<std::size_t>(TerminalProtocol::replayCapacity));
        EXPECT_LE(running.device.currentBacklog(), Shell::pauseBacklog + static_cast<std::int64_t>(Shell::readChunk));
        running.device.drainAll();
        running.clock->advance(Shell::backPressureInterval);
    }
    EXPECT_EQ(running.device.zeroBytes(), total);
    EXPECT_GT(pauses, 10);
    EXPECT_LE(running.device.maxBacklog(), Shell::pauseBacklog + static_cast<std::int64_t>(Shell::readChunk));
}

std::string patternOf(std::size_t size) {
    static const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = alphabet[(i * 7 + i / 61) % alphabet.size()];
    return text;
}

// A shell whose terminal takes no input until the test opens a gate: what it types meanwhile piles up.
struct BlockedReader {
    explicit BlockedReader(std::size_t expected) {
        EXPECT_EQ(mkfifo(scratch.file("gate").c_str(), 0600), 0);
        EXPECT_TRUE(running.quiet());
        running.type("stty raw -echo; touch " + scratch.file("armed") + "; read x < " + scratch.file("gate") +
                     "; head -c " + std::to_string(expected) + " > " + scratch.file("out") + "; touch " +
                     scratch.file("done") + "\n");
        EXPECT_TRUE(scratch.waitForFile("armed"));
    }
    void openGate() {
        const int fd = open(scratch.file("gate").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        close(fd);
    }
    std::string received() {
        EXPECT_TRUE(scratch.waitForFile("done"));
        std::ifstream in(scratch.file("out"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Scratch scratch;
    RunningShell running{"/bin/sh"};
};

TEST(ShellTest, InputWaitsWhileTheTerminalIsFullAndArrivesInOrder) {
    constexpr std::size_t size = 300000;
    BlockedReader reader(size);
    const auto pattern = patternOf(size);
    for (std::size_t at = 0; at < size; at += 10000) reader.running.type(pattern.substr(at, 10000));
    EXPECT_GT(reader.running.onQueue([&] { return reader.running.shell->pendingInputSize(); }), 0u);
    reader.openGate();
    EXPECT_EQ(reader.received(), pattern);
    EXPECT_EQ(reader.running.onQueue([&] { return reader.running.shell->pendingInputSize(); }), 0u);
}

TEST(ShellTest, InputWaitingForTheTerminalIsBounded) {
    constexpr std::size_t chunk = 65536;
    constexpr std::size_t chunks = 48;
    BlockedReader reader(1);
    const auto pattern = patternOf(chunk);
    for (std::size_t i = 0; i < chunks; ++i) reader.running.type(pattern);
    const auto pending = reader.running.onQueue([&] { return reader.running.shell->pendingInputSize(); });
    EXPECT_LE(pending, Shell::maxPendingInput);
    EXPECT_GT(pending, Shell::maxPendingInput - chunk);
    reader.openGate();
    EXPECT_EQ(reader.received(), pattern.substr(0, 1));
}

TEST(ShellTest, ALargePasteOntoAnIdleTerminalGoesThrough) {
    const std::size_t size = Shell::maxPendingInput * 3;
    BlockedReader reader(size);
    const auto pattern = patternOf(size);
    reader.running.type(pattern);
    reader.openGate();
    EXPECT_EQ(reader.received(), pattern);
}

TEST(ShellTest, ADetachedShellIsHungUpAfterItsLifetimeUnlessADeviceReturns) {
    RunningShell running("/bin/sh");
    ASSERT_TRUE(running.quiet());
    auto& clock = *running.clock;

    FakeDevice stranger;
    running.onQueue([&] { running.shell->detach(stranger.link()); });
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a link that is not attached detaches nothing";

    running.onQueue([&] { running.shell->detach(running.link); });
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(TerminalProtocol::detachedLifetime - 1s);
    EXPECT_FALSE(running.onQueue([&] { return running.shell->ended(); }));

    FakeDevice returning;
    auto link = returning.link();
    running.onQueue([&] { running.shell->attach(link, TerminalOpen{running.shell->id(), 0, 0, 0}, false); });
    EXPECT_EQ(clock.pendingTimers(), 0u) << "attaching cancels the lifetime";
    clock.advance(TerminalProtocol::detachedLifetime * 2);
    EXPECT_FALSE(running.onQueue([&] { return running.shell->ended(); }));

    running.onQueue([&] { running.shell->detach(link); });
    clock.advance(TerminalProtocol::detachedLifetime);
    ASSERT_TRUE(running.waitUntilEnded());
    EXPECT_FALSE(testing::processExists(running.shell->pid()));
    EXPECT_TRUE(returning.exits().empty()) << "a detached device hears nothing";
}

TEST(ShellTest, AShellThatIgnoresTheHangUpIsKilledAfterTheGrace) {
    RunningShell running("/bin/sh");
    ASSERT_TRUE(running.quiet());
    running.type("trap '' HUP; echo TR''APPED\n");
    ASSERT_TRUE(running.device.waitForOutput("TRAPPED\r\n"));
    running.onQueue([&] { running.shell->terminate(); });
    running.type("echo ST''ILL\n");
    ASSERT_TRUE(running.device.waitForOutput("STILL\r\n")) << "the hang-up was ignored";
    running.clock->advance(Shell::killGrace - 1ms);
    running.type("echo AL''IVE\n");
    ASSERT_TRUE(running.device.waitForOutput("ALIVE\r\n"));
    running.clock->advance(1ms);
    auto exit = running.device.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (TerminalExit{std::nullopt, 9}));
}

TEST(ShellTest, ReleasedShellsLeaveNoProcessBehind) {
    for (bool terminated : {false, true}) {
        auto clock = std::make_shared<ManualClock>();
        FakeDevice device;
        auto link = device.link();
        std::error_code error;
        TestShell testShell;
        auto shell = Shell::start(ShellLaunch::plan("/bin/sh", testShell.context()), 80, 24, 1h, clock, error);
        ASSERT_TRUE(shell) << error.message();
        runAndWait(shell->queue(), [&] {
            shell->attach(link, newShellRequest(), true);
            shell->startWatching();
            shell->write(bytesOf("trap '' HUP; echo TR''APPED\n"));
        });
        ASSERT_TRUE(device.waitForOutput("TRAPPED\r\n"));
        const pid_t pid = shell->pid();
        if (terminated) runAndWait(shell->queue(), [&] { shell->terminate(); });
        shell.reset();
        // A terminated shell lives on until it is killed; one that nobody terminated goes at once.
        if (terminated) clock->advance(Shell::killGrace);
        EXPECT_TRUE(testing::eventually([&] { return !testing::processExists(pid); })) << terminated;
    }
}

} // namespace
} // namespace quillmoor
