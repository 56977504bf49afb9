#include "core/terminal/TerminalService.hpp"

#include "core/terminal/Shell.hpp"
#include "core/tests/TerminalTestSupport.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalProtocol.hpp"
#include "protocol/messages/TerminalSize.hpp"
#include "testing/core/TestShell.hpp"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <thread>

#include <mutex>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevice;
using testing::Scratch;
using testing::TestShell;
using testing::input;

Message openMessage(std::optional<Uuid> shellID = std::nullopt, std::uint64_t received = 0, std::int64_t columns = 80,
                    std::int64_t rows = 24) {
    return Message(MessageType::terminalOpen, TerminalOpen{shellID, received, columns, rows}.encoded());
}

// Runs `work` on a thread of its own on which every file opening fails with `error`, as when the process has no
// descriptor left, while the rest of the process goes on normally: lowering the process's descriptor limit
// instead would also starve other threads and the sanitizers' own checks (which open pipes), and so fail
// things this test is not about. False when the thread could not be set up.
bool runWhereOpeningFails(int error, const std::function<void()>& work) {
    bool installed = false;
    std::thread([&] {
        const std::uint32_t failing = SECCOMP_RET_ERRNO | (std::uint32_t(error) & SECCOMP_RET_DATA);
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, failing),
        };
        sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        // Both settings belong to this thread alone and end with it.
        installed = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
        if (installed) work();
    }).join();
    return installed;
}

struct ServiceFixture {
    /// The service's shells are `shell`, started as login shells in a home of the test's own.
    explicit ServiceFixture(const std::string& shell = "/bin/sh") {
        testShell.emplace(shell);
        start(testShell->path().string());
    }
    /// A shell path that no shell starts from, which the service runs itself.
    struct Unstartable {
        std::string path;
    };
    explicit ServiceFixture(const Unstartable& shell) { start(shell.path); }
    ~ServiceFixture() {
        if (service) service->closeAll();
        clock->advance(Shell::killGrace);
    }

    void start(const std::string& shellPath) {
        service = std::make_shared<TerminalService>(
            TerminalProtocol::detachedLifetime, shellPath,
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                lines.push_back(line);
            },
            clock);
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }
    /// A device connection: its recorder and its link.
    struct Connection {
        FakeDevice device;
        std::shared_ptr<TerminalLink> link;
    };
    std::unique_ptr<Connection> connect(const std::string& clientID = "device-1", const std::string& name = "iPad") {
        auto connection = std::make_unique<Connection>();
        connection->link =
            service->link(bytesOf(clientID), name, connection->device.sender(), connection->device.backlogger());
        return connection;
    }
    /// Opens a new shell and turns off its echo and prompts, so that output is only what commands print.
    [[nodiscard]] static bool openQuiet(Connection& connection) {
        if (!connection.link->handle(openMessage())) return false;
        connection.link->handle(input("stty -echo; PS1=''; PS2=''; echo QUI''ET\n"));
        return connection.device.waitForOutput("QUIET\r\n");
    }

    struct Detached {
        Uuid shellID;
        std::uint64_t received;
    };
    /// Opens a quiet shell on `connection`, lets the connection go and then has the shell run `command`
    /// (typed on the old connection: still this device's shell, whose output now only fills the replay
    /// buffer), waiting until the command has run.
    [[nodiscard]] static std::optional<Detached> runWhileDetached(Connection& connection, const std::string& command,
                                                    const Scratch& scratch) {
        if (!openQuiet(connection)) return std::nullopt;
        connection.link->disconnected();
        connection.link->handle(input(command + "; touch " + scratch.file("done") + "\n"));
        if (!scratch.waitForFile("done")) return std::nullopt;
        return Detached{connection.device.opened()[0].shellID, connection.device.dataBytes()};
    }

    std::optional<TestShell> testShell;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::mutex mutex;
    std::vector<std::string> lines;
    std::shared_ptr<TerminalService> service;
};

TEST(TerminalServiceTest, OpensAShellAndEchoesInput) {
    for (const char* path : {"/bin/sh", "/bin/bash"}) {
        ServiceFixture fixture(path);
        auto connection = fixture.connect();
        ASSERT_TRUE(connection->link->handle(openMessage()));
        ASSERT_EQ(connection->device.opened().size(), 1u);
        const auto opened = connection->device.opened()[0];
        EXPECT_EQ(opened.offset, 0u);
        EXPECT_TRUE(opened.restart);
        EXPECT_EQ(fixture.service->count(), 1u);

        connection->link->handle(input("echo hel''lo pid=$$.\n"));
        ASSERT_TRUE(connection->device.waitForOutput("hello pid=")) << path;
        ASSERT_TRUE(connection->device.waitForOutput(".\r\n")) << path;
        const auto output = connection->device.output();
        const auto at = output.find("hello pid=") + 10;
        const auto pid = output.substr(at, output.find('.', at) - at);
        const auto program = std::filesystem::path(path).filename().string();
        EXPECT_EQ(fixture.log(), std::vector<std::string>{"iPad opened a terminal (" + program + ", pid " + pid + ")"});

        connection->link->handle(input("echo ho''me=$HOME\n"));
        EXPECT_TRUE(connection->device.waitForOutput("home=" + fixture.testShell->home().string() + "\r\n")) << path;
    }
}

TEST(TerminalServiceTest, ReattachGetsExactlyTheOutputItMissed) {
    ServiceFixture fixture;
    Scratch scratch;
    auto first = fixture.connect();
    auto detached = ServiceFixture::runWhileDetached(*first, "echo miss''ed; echo wh''ile away", scratch);
    ASSERT_TRUE(detached);
    const auto [shellID, received] = *detached;

    auto second = fixture.connect();
    ASSERT_TRUE(second->link->handle(openMessage(shellID, received)));
    ASSERT_TRUE(second->device.waitForOutput("while away\r\n"));
    EXPECT_EQ(second->device.opened(), (std::vector<TerminalOpened>{{shellID, received, false}}));
    EXPECT_EQ(second->device.output(), "missed\r\nwhile away\r\n");
    EXPECT_EQ(fixture.log().back(), "iPad took up its terminal again");
    EXPECT_EQ(fixture.service->count(), 1u);

    // Without its shell's id a device starts over with everything kept, which is both parts, once.
    auto third = fixture.connect();
    third->link->handle(openMessage());
    EXPECT_EQ(third->device.opened(), (std::vector<TerminalOpened>{{shellID, 0, true}}));
    EXPECT_EQ(third->device.output(), first->device.output() + second->device.output());
}

TEST(TerminalServiceTest, ReattachBeyondTheReplayBufferReportsTheGap) {
    ServiceFixture fixture;
    Scratch scratch;
    auto first = fixture.connect();
    auto detached = ServiceFixture::runWhileDetached(*first, "head -c 700000 /dev/zero; echo E''ND", scratch);
    ASSERT_TRUE(detached);
    const auto [shellID, received] = *detached;

    auto second = fixture.connect();
    second->link->handle(openMessage(shellID, received));
    ASSERT_TRUE(second->device.waitForOutput("END\r\n"));
    ASSERT_EQ(second->device.opened().size(), 1u);
    const auto opened = second->device.opened()[0];
    EXPECT_TRUE(opened.restart);
    EXPECT_GT(opened.offset, received) << "output the device never saw was dropped";
    EXPECT_EQ(opened.offset + second->device.dataBytes(), received + 700000 + 5);
    EXPECT_LE(second->device.dataBytes(), static_cast<std::uint64_t>(TerminalProtocol::replayCapacity) + 5);
}

TEST(TerminalServiceTest, ResizeIsSeenByTheShell) {
    ServiceFixture fixture;
    auto connection = fixture.connect();
    ASSERT_TRUE(ServiceFixture::openQuiet(*connection));
    EXPECT_TRUE(connection->link->handle(
        Message(MessageType::terminalResize, TerminalSize{132, 50}.encoded())));
    // A size without rows does not decode and changes nothing.
    EXPECT_TRUE(connection->link->handle(Message(MessageType::terminalResize, bytesOf(R"({"columns":10})"))));
    connection->link->handle(input("echo size=$(stty size)\n"));
    EXPECT_TRUE(connection->device.waitForOutput("size=50 132\r\n")) << connection->device.output();
}

TEST(TerminalServiceTest, ReportsTheEndOfAShell) {
    struct Case {
        const char* name;
        std::optional<std::string> typed; // nothing: the device closes the shell
        TerminalExit expected;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"exit", "exit 5\n", TerminalExit{5, std::nullopt}, {}},
        {"killed", "kill -9 $$\n", TerminalExit{std::nullopt, 9}, {}},
        {"closed by the device", std::nullopt, TerminalExit{std::nullopt, SIGHUP}, {"iPad closed its terminal"}},
    };
    for (const auto& c : cases) {
        ServiceFixture fixture;
        auto connection = fixture.connect();
        ASSERT_TRUE(ServiceFixture::openQuiet(*connection)) << c.name;
        if (c.typed) {
            connection->link->handle(input(*c.typed));
        } else {
            EXPECT_TRUE(connection->link->handle(Message(MessageType::terminalClose, bytesOf("ignored"))));
            EXPECT_EQ(fixture.service->count(), 0u) << c.name;
        }
        auto exit = connection->device.waitForExit();
        ASSERT_TRUE(exit) << c.name;
        EXPECT_EQ(*exit, c.expected) << c.name;
        EXPECT_TRUE(testing::eventually([&] { return fixture.service->count() == 0; })) << c.name;
        auto logged = fixture.log();
        logged.erase(logged.begin());
        EXPECT_EQ(logged, c.logged) << c.name;
    }
}

TEST(TerminalServiceTest, ADetachedShellEndsAfterItsLifetimeAndTheDeviceStartsAgain) {
    ServiceFixture fixture;
    auto first = fixture.connect();
    ASSERT_TRUE(ServiceFixture::openQuiet(*first));
    const auto shellID = first->device.opened()[0].shellID;
    first->link->disconnected();
    ASSERT_TRUE(testing::eventually([&] { return fixture.clock->pendingTimers() == 1; }));

    fixture.clock->advance(TerminalProtocol::detachedLifetime - 1s);
    EXPECT_EQ(fixture.service->count(), 1u);
    fixture.clock->advance(1s);
    ASSERT_TRUE(testing::eventually([&] { return fixture.service->count() == 0; }));
    EXPECT_TRUE(first->device.exits().empty());

    auto second = fixture.connect();
    second->link->handle(openMessage(shellID, first->device.dataBytes()));
    ASSERT_EQ(second->device.opened().size(), 1u);
    EXPECT_NE(second->device.opened()[0].shellID, shellID);
    EXPECT_TRUE(second->device.opened()[0].restart);
    EXPECT_EQ(second->device.opened()[0].offset, 0u);
    const auto log = fixture.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("iPad opened a terminal (sh, pid ", 0), 0u) << log[1];
}

TEST(TerminalServiceTest, AfterTheDeviceClosedItsShellTheSameRequestStartsANewOne) {
    ServiceFixture fixture;
    auto first = fixture.connect();
    ASSERT_TRUE(ServiceFixture::openQuiet(*first));
    const auto shellID = first->device.opened()[0].shellID;
    first->link->handle(Message(MessageType::terminalClose));
    ASSERT_TRUE(first->device.waitForExit());

    auto second = fixture.connect();
    second->link->handle(openMessage(shellID, first->device.dataBytes()));
    ASSERT_EQ(second->device.opened().size(), 1u);
    EXPECT_NE(second->device.opened()[0].shellID, shellID);
    EXPECT_TRUE(second->device.opened()[0].restart);
    const auto log = fixture.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "iPad closed its terminal");
    EXPECT_EQ(log[2].rfind("iPad opened a terminal (sh, pid ", 0), 0u) << log[2];
    EXPECT_EQ(fixture.service->count(), 1u);
}

TEST(TerminalServiceTest, CloseAllHangsUpEveryShellAndKillsThoseThatStay) {
    ServiceFixture fixture;
    auto polite = fixture.connect("device-1", "iPad");
    auto stubborn = fixture.connect("device-2", "Mac");
    ASSERT_TRUE(ServiceFixture::openQuiet(*polite));
    ASSERT_TRUE(ServiceFixture::openQuiet(*stubborn));
    stubborn->link->handle(input("trap '' HUP; echo TR''APPED\n"));
    ASSERT_TRUE(stubborn->device.waitForOutput("TRAPPED\r\n"));
    ASSERT_EQ(fixture.service->count(), 2u);

    fixture.service->closeAll();
    EXPECT_EQ(fixture.service->count(), 0u);
    auto exit = polite->device.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (TerminalExit{std::nullopt, SIGHUP}));

    // Both hang-ups were sent once both kill timers are armed; the stubborn shell is still there.
    ASSERT_TRUE(testing::eventually([&] { return fixture.clock->pendingTimers() == 2; }));
    EXPECT_TRUE(stubborn->device.exits().empty());
    fixture.clock->advance(Shell::killGrace);
    exit = stubborn->device.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (TerminalExit{std::nullopt, SIGKILL}));
}

TEST(TerminalServiceTest, CloseEndsOneDevicesShellQuietly) {
    ServiceFixture fixture;
    auto one = fixture.connect("device-1", "iPad");
    auto two = fixture.connect("device-2", "Mac");
    ASSERT_TRUE(ServiceFixture::openQuiet(*one));
    ASSERT_TRUE(ServiceFixture::openQuiet(*two));
    fixture.service->close(bytesOf("device-1"));
    fixture.service->close(bytesOf("no-such-device"));
    EXPECT_EQ(fixture.service->count(), 1u);
    ASSERT_TRUE(one->device.waitForExit());
    EXPECT_EQ(fixture.log().size(), 2u) << "only the two openings are logged";
    two->link->handle(input("echo st''ill here\n"));
    EXPECT_TRUE(two->device.waitForOutput("still here\r\n"));
}

TEST(TerminalServiceTest, HandlesOnlyTheDevicesTerminalMessages) {
    ServiceFixture fixture;
    auto connection = fixture.connect();
    struct Case {
        const char* name;
        Message message;
        bool handled;
    };
    const Case cases[] = {
        {"input before any shell", input("echo hi\n"), true},
        {"resize before any shell", Message(MessageType::terminalResize, TerminalSize{80, 24}.encoded()), true},
        {"close before any shell", Message(MessageType::terminalClose), true},
        {"open that is not JSON", Message(MessageType::terminalOpen, bytesOf("{")), true},
        {"open with a bad shell id",
         Message(MessageType::terminalOpen, bytesOf(R"({"shellID":"nope","received":0,"columns":80,"rows":24})")),
         true},
        {"open without rows", Message(MessageType::terminalOpen, bytesOf(R"({"received":0,"columns":80})")), true},
        {"a host's message", Message(MessageType::terminalOpened), false},
        {"another kind", Message(MessageType::ping), false},
    };
    for (const auto& c : cases) EXPECT_EQ(connection->link->handle(c.message), c.handled) << c.name;
    EXPECT_TRUE(connection->device.messages().empty());
    EXPECT_EQ(fixture.service->count(), 0u);
    EXPECT_TRUE(fixture.log().empty());

    fixture.service.reset();
    EXPECT_FALSE(connection->link->handle(openMessage()));
    connection->link->disconnected();
}

TEST(TerminalServiceTest, AShellThatCannotStartIsReportedWithStatus127) {
    {
        ServiceFixture fixture(ServiceFixture::Unstartable{"/nonexistent/shell"});
        auto connection = fixture.connect();
        connection->link->handle(openMessage());
        auto exit = connection->device.waitForExit();
        ASSERT_TRUE(exit);
        EXPECT_EQ(*exit, (TerminalExit{127, std::nullopt}));
        EXPECT_TRUE(testing::eventually([&] { return fixture.service->count() == 0; }));
    }
    {
        // No descriptor left for a new terminal.
        ServiceFixture fixture;
        auto connection = fixture.connect();
        ASSERT_TRUE(runWhereOpeningFails(EMFILE, [&] { connection->link->handle(openMessage()); }));
        EXPECT_EQ(connection->device.exits(), (std::vector<TerminalExit>{{127, std::nullopt}}));
        EXPECT_EQ(fixture.log(), std::vector<std::string>{"could not start a shell for iPad: Too many open files"});
        EXPECT_EQ(fixture.service->count(), 0u);
    }
}

TEST(TerminalServiceTest, InputDroppedPastTheBoundIsLoggedOncePerShell) {
    ServiceFixture fixture;
    Scratch scratch;
    auto connection = fixture.connect();
    ASSERT_TRUE(ServiceFixture::openQuiet(*connection));
    // Raw mode, so the terminal takes only its own small buffer and the rest waits in the shell's input.
    connection->link->handle(input("stty raw -echo; touch " + scratch.file("armed") + "; sleep 1000\n"));
    ASSERT_TRUE(scratch.waitForFile("armed"));
    const std::string chunk(64 << 10, 'x');
    for (std::size_t sent = 0; sent < 3 * Shell::maxPendingInput; sent += chunk.size())
        connection->link->handle(input(chunk));
    // The close is queued behind the input, so the exit it brings comes after every write was handled.
    connection->link->handle(Message(MessageType::terminalClose, {}));
    fixture.clock->advance(Shell::killGrace);
    ASSERT_TRUE(connection->device.waitForExit());
    const std::string dropped = "dropped terminal input from iPad: 1 MiB is already waiting for the shell to read it";
    const auto log = fixture.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), dropped), 1) << ::testing::PrintToString(log);
}

TEST(TerminalServiceTest, ASecondConnectionOfTheDeviceTakesTheShellOver) {
    ServiceFixture fixture;
    auto first = fixture.connect();
    ASSERT_TRUE(ServiceFixture::openQuiet(*first));
    auto second = fixture.connect();
    second->link->handle(openMessage());
    ASSERT_EQ(second->device.opened().size(), 1u);
    EXPECT_EQ(second->device.opened()[0].shellID, first->device.opened()[0].shellID);
    EXPECT_TRUE(second->device.opened()[0].restart);

    first->link->disconnected();
    second->link->handle(input("echo ta''ken over\n"));
    ASSERT_TRUE(second->device.waitForOutput("taken over\r\n"));
    EXPECT_EQ(fixture.clock->pendingTimers(), 0u) << "the old connection's end does not detach the shell";
    EXPECT_EQ(first->device.output().find("taken over"), std::string::npos);
    EXPECT_EQ(fixture.log().back(), "iPad took up its terminal again");
}

} // namespace
} // namespace quillmoor
