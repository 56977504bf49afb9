#include "core/terminal/Pty.hpp"
#include "platform/runtime/HeapTrimmer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/runtime/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quillmoor {
namespace {

struct Finished {
    std::string output;
    int status = -1;
};

// Runs a command on a new terminal and collects everything it writes until the terminal's other side closes.
Finished runOnTerminal(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                       std::uint16_t columns = 80, std::uint16_t rows = 24, const char* directory = nullptr) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int master = -1;
    const pid_t pid = vq_pty_spawn(argv[0], argv.data(), envp.data(), directory, columns, rows, &master);
    EXPECT_GT(pid, 0) << strerror(errno);
    Finished finished;
    if (pid <= 0) return finished;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) {
            ADD_FAILURE() << "the terminal never closed; output so far: " << finished.output;
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            finished.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            break; // EIO: every descriptor of the shell's side is closed
        }
    }
    waitpid(pid, &finished.status, 0);
    close(master);
    return finished;
}

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(PtyTest, RunsTheCommandOnATerminalOfTheGivenSize) {
    auto finished = runOnTerminal(shell("stty size; test -t 0 && test -t 1 && test -t 2 && echo on-a-tty; pwd"),
                                  {}, 132, 43, "/tmp");
    EXPECT_EQ(finished.output, "43 132\r\non-a-tty\r\n/tmp\r\n");
    ASSERT_TRUE(WIFEXITED(finished.status));
    EXPECT_EQ(WEXITSTATUS(finished.status), 0);
}

TEST(PtyTest, ChildIsASessionLeaderWithTheTerminalAsControllingTerminal) {
    // Field 6 of /proc/<pid>/stat is the session id, field 7 the controlling terminal.
    auto finished = runOnTerminal(shell("set -- $(cut -d' ' -f6,7 /proc/$$/stat); "
                                        "[ \"$1\" = $$ ] && echo leader; [ \"$2\" != 0 ] && echo controlled"));
    EXPECT_EQ(finished.output, "leader\r\ncontrolled\r\n");
}

TEST(PtyTest, PassesExactlyTheGivenEnvironment) {
    auto finished = runOnTerminal({"/usr/bin/env"}, {"ONE=1", "TWO=two words"});
    EXPECT_EQ(finished.output, "ONE=1\r\nTWO=two words\r\n");
}

TEST(PtyTest, ChildInheritsOnlyItsStandardStreams) {
    // A descriptor the server left inheritable, placed high on purpose.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const int high = dup2(leaked, 200);
    ASSERT_EQ(high, 200);
    // ls opens the directory it lists; that descriptor is its own, not inherited: list the shell's instead,
    // with no pipeline (whose pipe the shell holds for a moment).
    auto finished = runOnTerminal(shell("ls -1 /proc/$$/fd"));
    close(leaked);
    close(high);
    EXPECT_EQ(finished.output, "0\r\n1\r\n2\r\n");
}

TEST(PtyTest, ChildStartsWithDefaultSignalsAndNothingBlocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedInt {}, savedHup {};
    sigaction(SIGINT, &ignore, &savedInt);
    sigaction(SIGHUP, &ignore, &savedHup);
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);

    auto finished = runOnTerminal({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGHUP, &savedHup, nullptr);
    EXPECT_EQ(finished.output, "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
}

// A child that exits at once, for looking at the terminal's master side.
struct ShortLivedChild {
    ShortLivedChild() {
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 0"), nullptr};
        char* envp[] = {nullptr};
        pid = vq_pty_spawn("/bin/sh", argv, envp, nullptr, 80, 24, &master);
    }
    ~ShortLivedChild() {
        if (pid <= 0) return;
        waitpid(pid, nullptr, 0);
        close(master);
    }
    int master = -1;
    pid_t pid = -1;
};

TEST(PtyTest, MasterIsCloseOnExecAndNonBlocking) {
    ShortLivedChild child;
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(fcntl(child.master, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(child.master, F_GETFL) & O_NONBLOCK);
}

TEST(PtyTest, ChildThatCannotExecuteExitsWith127) {
    auto finished = runOnTerminal({"/nonexistent/shell"});
    ASSERT_TRUE(WIFEXITED(finished.status));
    EXPECT_EQ(WEXITSTATUS(finished.status), 127);
}

TEST(PtyTest, TheShellKeepsTheHugePagesTheHostTurnedOffForItself) {
    const auto trimmer =
        HeapTrimmer::start(std::make_shared<ManualClock>(), WorkerPool::shared(), std::chrono::minutes(1));
    auto finished = runOnTerminal(shell("grep THP_enabled /proc/$$/status; grep THP_enabled /proc/$PPID/status"));
    trimmer->stop();
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    EXPECT_EQ(finished.output, "THP_enabled:\t1\r\nTHP_enabled:\t0\r\n") << "the shell's, then the host's";
}

TEST(PtyTest, ResizeIsSeenByTheTerminalAndFailsOnANonTerminal) {
    {
        ShortLivedChild child;
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(vq_pty_resize(child.master, 65535, 7), 0);
        winsize size{};
        ASSERT_EQ(ioctl(child.master, TIOCGWINSZ, &size), 0);
        EXPECT_EQ(size.ws_col, 65535);
        EXPECT_EQ(size.ws_row, 7);
    }

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(vq_pty_resize(pipeEnds[0], 80, 24), -1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

} // namespace
} // namespace quillmoor
