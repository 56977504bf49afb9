// The agent socket over real Unix sockets in a private folder.

#include "core/agents/AgentSocketError.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

using testing::TempFolder;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

std::string readExactly(int fd, std::size_t count) {
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The shared pool's threads, found by holding every one of them at once.
std::vector<pid_t> threadsOfTheSharedPool() {
    struct Roll {
        explicit Roll(std::ptrdiff_t count) : all(count) {}
        std::latch all;
        std::mutex lock;
        std::vector<pid_t> ids;
    };
    auto& pool = WorkerPool::shared();
    auto roll = std::make_shared<Roll>(static_cast<std::ptrdiff_t>(pool.threadCount()));
    for (std::size_t i = 0; i < pool.threadCount(); ++i)
        pool.post([roll] {
            {
                std::lock_guard guard(roll->lock);
                roll->ids.push_back(::gettid());
            }
            roll->all.arrive_and_wait();
        });
    roll->all.wait();
    std::lock_guard guard(roll->lock);
    return roll->ids;
}

/// How many times these threads of this process have gone to sleep and been woken, all together.
std::size_t wakeUpsOf(const std::vector<pid_t>& threads) {
    std::size_t total = 0;
    for (pid_t thread : threads) {
        std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoul(line.substr(line.find(':') + 1));
    }
    return total;
}

// What the listener and its connections reported.
struct Reports {
    testing::Recorder<std::string> lines;
    /// The thread each line was handed on from.
    testing::Recorder<std::thread::id> lineThreads;
    /// One entry a closed connection.
    testing::Recorder<bool> closes;
    testing::Recorder<std::string> refusals;
    testing::Recorder<std::shared_ptr<AgentSocketConnection>> connections;

    // Handlers hold the reports weakly: a connection may still report after a test has ended.
    static void attach(const std::shared_ptr<Reports>& reports, const std::shared_ptr<AgentSocketListener>& listener) {
        std::weak_ptr<Reports> weak = reports;
        listener->onConnection = [weak](std::shared_ptr<AgentSocketConnection> connection) {
            connection->onLine = [weak](Bytes line) {
                if (auto self = weak.lock()) {
                    self->lineThreads.add(std::this_thread::get_id());
                    self->lines.add(textOf(line));
                }
            };
            connection->onClose = [weak] {
                if (auto self = weak.lock()) self->closes.add(true);
            };
            connection->start();
            if (auto self = weak.lock()) self->connections.add(connection);
        };
        listener->onRefused = [weak](const std::string& sentence) {
            if (auto self = weak.lock()) self->refusals.add(sentence);
        };
    }

    void closeAll() {
        for (auto& connection : connections.take()) connection->close();
    }

    std::shared_ptr<AgentSocketConnection> connection(std::size_t index) { return connections.at(index).value(); }
};

template <class T>
auto sizeIs(std::size_t count) {
    return [count](const std::vector<T>& items) { return items.size() == count; };
}

class AgentSocketTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = (folder.path() / "support" / "agent.sock").string();
    std::shared_ptr<Reports> reportsHandle = std::make_shared<Reports>();
    Reports& recorder = *reportsHandle;
    std::shared_ptr<AgentSocketListener> listener = AgentSocketListener::make(path);

    void SetUp() override { Reports::attach(reportsHandle, listener); }
    void TearDown() override {
        listener->stop();
        recorder.closeAll();
    }

    // A started listener and one connected, accepted client.
    int connectClient() {
        const int fd = connectTo(path);
        EXPECT_GE(fd, 0);
        return fd;
    }
};

TEST_F(AgentSocketTest, CreatesAnOwnerOnlySocketInAnOwnerOnlyFolder) {
    listener->start();
    struct stat file {}, directory {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat((folder.path() / "support").c_str(), &directory), 0);
    EXPECT_TRUE(S_ISSOCK(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
}

TEST_F(AgentSocketTest, TightensAFolderThatExistsWider) {
    std::filesystem::create_directory(folder.path() / "support");
    ::chmod((folder.path() / "support").c_str(), 0755);
    listener->start();
    struct stat directory {};
    ASSERT_EQ(::stat((folder.path() / "support").c_str(), &directory), 0);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
}

TEST(AgentSocketPath, ThePathLimitIs103Bytes) {
    TempFolder folder;
    const std::string base = folder.path().string();
    const auto pathOf = [&](std::size_t bytes) { return base + "/" + std::string(bytes - base.size() - 1, 'p'); };

    auto fits = AgentSocketListener::make(pathOf(103));
    EXPECT_NO_THROW(fits->start());
    EXPECT_TRUE(std::filesystem::exists(pathOf(103)));
    fits->stop();

    auto tooLong = AgentSocketListener::make(pathOf(104));
    try {
        tooLong->start();
        FAIL() << "a 104-byte path was accepted";
    } catch (const AgentSocketError& error) {
        EXPECT_EQ(error.kind(), AgentSocketError::Kind::pathTooLong);
        EXPECT_EQ(std::string(error.what()), "socket path is too long: " + pathOf(104));
    }
    EXPECT_FALSE(tooLong->isListening());
}

TEST_F(AgentSocketTest, ALiveListenerKeepsItsPathAndKeepsWorking) {
    listener->start();
    auto second = AgentSocketListener::make(path);
    try {
        second->start();
        FAIL() << "a second listener took a live path";
    } catch (const AgentSocketError& error) {
        EXPECT_EQ(error.kind(), AgentSocketError::Kind::inUse);
        EXPECT_EQ(std::string(error.what()), "another copy of Vantory Server is already serving agents at " + path);
    }
    EXPECT_FALSE(second->isListening());

    const int client = connectClient();
    writeAll(client, "still here\n");
    EXPECT_TRUE(recorder.lines.waitUntil([](const auto& lines) { return lines == std::vector<std::string>{"still here"}; }));
    ::close(client);
}

TEST_F(AgentSocketTest, ReplacesTheSocketFileOfAListenerThatIsGone) {
    {
        auto dead = AgentSocketListener::make(path);
        dead->start();
    }
    // A crashed server leaves its file behind: bind a socket there and close it without removing the file.
    std::filesystem::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    EXPECT_NO_THROW(listener->start());
    const int client = connectClient();
    EXPECT_GE(client, 0);
    ::close(client);
}

// The model replaces its listener when agents are switched off and on; the old one may be let go of last.
TEST_F(AgentSocketTest, AListenerLetGoOfLateLeavesTheFileOfTheOneThatReplacedIt) {
    auto earlier = AgentSocketListener::make(path);
    earlier->start();
    std::filesystem::remove(path);
    listener->start();
    earlier->stop();
    earlier.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
    const int client = connectClient();
    EXPECT_GE(client, 0);
    ::close(client);
}

TEST_F(AgentSocketTest, LeavesAFileThatIsNotASocket) {
    std::filesystem::create_directories(folder.path() / "support");
    std::ofstream(path) << "not a socket";
    try {
        listener->start();
        FAIL() << "the listener bound over a regular file";
    } catch (const AgentSocketError& error) {
        EXPECT_EQ(error.kind(), AgentSocketError::Kind::system);
        EXPECT_EQ(error.subject(), "bind");
    }
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "not a socket");
}

TEST_F(AgentSocketTest, StopRemovesTheFileOnlyWhenThisListenerWasListening) {
    auto other = AgentSocketListener::make(path);
    other->start();
    listener->stop();  // never started
    EXPECT_TRUE(std::filesystem::exists(path));
    other->stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_LT(connectTo(path), 0);
}

struct LineCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
};

class AgentSocketLines : public AgentSocketTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AgentSocketLines, CutsTheStreamIntoLines) {
    listener->start();
    const int client = connectClient();
    auto connection = recorder.connection(0);
    for (const auto& chunk : GetParam().writes) {
        writeAll(client, chunk);
        std::this_thread::sleep_for(5ms);  // lets the chunks arrive in separate reads
    }
    writeAll(client, "end\n");
    ASSERT_TRUE(recorder.lines.waitUntil([](const auto& lines) { return !lines.empty() && lines.back() == "end"; }));
    auto expected = GetParam().lines;
    expected.push_back("end");
    EXPECT_EQ(recorder.lines.all(), expected);
    ::close(client);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentSocketLines,
    ::testing::Values(LineCase{"TwoLinesInOneRead", {"one\ntwo\n"}, {"one", "two"}},
                      LineCase{"LineSplitAcrossReads", {"spl", "it li", "ne\n"}, {"split line"}},
                      LineCase{"EmptyLinesAreSkipped", {"\n\n\n"}, {}},
                      LineCase{"CarriageReturnStays", {"crlf\r\n"}, {"crlf\r"}},
                      // Longer than one read: gathered over reads; the rest of the last read starts the next line.
                      LineCase{"LongLineThenMoreInTheSameRead",
                               {std::string(600'000, 'a') + "\nb\npar", "tial\n"},
                               {std::string(600'000, 'a'), "b", "partial"}},
                      // The second long line starts with the room the first one needed and must not keep its bytes.
                      LineCase{"LongLinesOneAfterAnother",
                               {std::string(600'000, 'a') + "\n" + std::string(700'000, 'b'),
                                "\n" + std::string(500'000, 'c') + "\n"},
                               {std::string(600'000, 'a'), std::string(700'000, 'b'), std::string(500'000, 'c')}}),
    [](const auto& info) { return std::string(info.param.name); });

// Long lines from two agents at once, each arriving in many reads: every read, and so every line, stays on the
// one sockets' thread instead of moving between the shared pool's threads from one wait to the next.
TEST_F(AgentSocketTest, EveryConnectionReadsOnTheSocketsThread) {
    listener->start();
    const int first = connectClient();
    const int second = connectClient();
    const std::string line = std::string(300'000, 'r') + "\n";
    constexpr std::size_t linesEach = 20;
    std::thread other([&] {
        for (std::size_t i = 0; i < linesEach; ++i) writeAll(second, line);
    });
    for (std::size_t i = 0; i < linesEach; ++i) writeAll(first, line);
    other.join();
    ASSERT_TRUE(recorder.lines.waitUntil(sizeIs<std::string>(2 * linesEach)));
    const auto threads = recorder.lineThreads.all();
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads.front(); }));
    ::close(first);
    ::close(second);
}

// An agent streaming long lines wakes the sockets' thread alone. The shared pool's threads, which run every other
// queue of the server, sleep through it: a write side waiting on the pool would hear every piece of a line
// arrive and wake one or two of them for each (hundreds for these lines).
TEST_F(AgentSocketTest, AStreamingAgentLeavesTheSharedPoolAsleep) {
    listener->start();
    const int client = connectClient();
    ASSERT_TRUE(recorder.connections.waitForCount(1));
    const auto pool = threadsOfTheSharedPool();
    const std::size_t before = wakeUpsOf(pool);
    const std::string line = std::string(1'000'000, 's') + "\n";
    constexpr std::size_t lineCount = 20;
    for (std::size_t i = 0; i < lineCount; ++i) writeAll(client, line);
    ASSERT_TRUE(recorder.lines.waitUntil(sizeIs<std::string>(lineCount)));
    // Fewer than one a line leaves room for whatever else the process does meanwhile.
    EXPECT_LT(wakeUpsOf(pool) - before, lineCount);
    ::close(client);
}

TEST_F(AgentSocketTest, APartialLineOfSixteenMebibytesIsTheLimit) {
    listener->start();
    const int client = connectClient();
    auto connection = recorder.connection(0);

    writeAll(client, std::string(AgentSocketConnection::maxPendingLine, 'a'));
    writeAll(client, "\nshort\n");
    ASSERT_TRUE(recorder.lines.waitUntil(sizeIs<std::string>(2)));
    EXPECT_EQ(recorder.lines.all().at(0).size(), AgentSocketConnection::maxPendingLine);
    EXPECT_EQ(recorder.lines.all().at(1), "short");
    EXPECT_EQ(recorder.closes.size(), 0u);

    std::string tooLong(AgentSocketConnection::maxPendingLine + 1, 'b');
    ::send(client, tooLong.data(), tooLong.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(recorder.closes.waitUntil(sizeIs<bool>(1)));
    EXPECT_EQ(recorder.lines.size(), 2u);
    ::close(client);
}

TEST_F(AgentSocketTest, ReportsThePeersProcessAndWritesInOrder) {
    listener->start();
    const int client = connectClient();
    auto connection = recorder.connection(0);
    EXPECT_EQ(connection->peerPID(), ::getpid());

    // Several megabytes, as a screenshot reply is, sent before the agent reads anything: send returns at once
    // and the bytes arrive whole and in order.
    std::string large(5 * 1024 * 1024, 'z');
    connection->send(bytesOf("first\n"));
    connection->send(bytesOf(large));
    connection->send(bytesOf("\nlast\n"));
    const std::string expected = "first\n" + large + "\nlast\n";
    EXPECT_EQ(readExactly(client, expected.size()), expected);
    ::close(client);
}

TEST_F(AgentSocketTest, ClosingHappensOnceFromWhicheverSideFirst) {
    listener->start();
    const int client = connectClient();
    auto connection = recorder.connection(0);

    connection->close();
    connection->close();
    connection->send(bytesOf("after close\n"));
    char byte = 0;
    EXPECT_EQ(::read(client, &byte, 1), 0);  // the agent sees the end, and nothing written after it
    EXPECT_TRUE(recorder.closes.waitForCount(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.closes.size(), 1u);
    ::close(client);

    const int second = connectClient();
    auto other = recorder.connection(1);
    ::close(second);
    EXPECT_TRUE(recorder.closes.waitUntil(sizeIs<bool>(2)));
    other->close();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.closes.size(), 2u);
}

// The peer-credential check needs a peer of another user; only root can make one here.
TEST_F(AgentSocketTest, RefusesAPeerOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    listener->start();
    // Let the other user reach the socket; the credential check alone must keep them out.
    ::chmod((folder.path() / "support").c_str(), 0711);
    ::chmod(folder.path().c_str(), 0711);
    ::chmod(path.c_str(), 0666);

    const uid_t nobody = 65534;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(2);
        const int fd = connectTo(path);
        if (fd < 0) _exit(3);
        char byte;
        _exit(::read(fd, &byte, 1) == 0 ? 0 : 4);  // closed by the host without a word
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(recorder.refusals.waitForCount(1));
    EXPECT_EQ(recorder.refusals.all(),
              std::vector<std::string>{"refused an agent connection from user 65534"});
    EXPECT_EQ(recorder.connections.size(), 0u);
}

} // namespace
} // namespace quillmoor
