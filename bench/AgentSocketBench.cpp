// How fast the agent socket moves screenshot-sized lines (4 MiB of JSON each): cut into lines on the way in,
// written out on the way back, beside a plain read or write loop over the same socket pair as the baseline.

#include "core/agents/AgentSocketConnection.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace quillmoor;

constexpr std::size_t lineBytes = 4 * 1024 * 1024;
constexpr int linesPerRound = 8;

std::string line() { return std::string(lineBytes, 'x') + "\n"; }

void writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::size_t readAll(int fd, std::size_t total) {
    std::vector<char> buffer(262'144);
    std::size_t got = 0, lines = 0;
    while (got < total) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buffer.data() + n - p)));
             ++p) {
            ++lines;
        }
    }
    return lines;
}

void BM_ConnectionReadsLines(benchmark::State& state) {
    const std::string payload = line();
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    auto connection = AgentSocketConnection::make(pair[0], 0);
    std::mutex lock;
    std::condition_variable arrived;
    int lines = 0;
    connection->onLine = [&](Bytes) {
        std::lock_guard guard(lock);
        ++lines;
        arrived.notify_all();
    };
    connection->start();
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            lines = 0;
        }
        std::thread writer([&] {
            for (int i = 0; i < linesPerRound; ++i) writeAll(pair[1], payload);
        });
        std::unique_lock guard(lock);
        arrived.wait(guard, [&] { return lines == linesPerRound; });
        guard.unlock();
        writer.join();
    }
    connection->close();
    ::close(pair[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

void BM_ReadBaseline(benchmark::State& state) {
    const std::string payload = line();
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < linesPerRound; ++i) writeAll(pair[1], payload);
        });
        benchmark::DoNotOptimize(readAll(pair[0], linesPerRound * payload.size()));
        writer.join();
    }
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

void BM_ConnectionWritesReplies(benchmark::State& state) {
    const std::string payload = line();
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    auto connection = AgentSocketConnection::make(pair[0], 0);
    connection->start();
    for (auto _ : state) {
        for (int i = 0; i < linesPerRound; ++i) connection->send(Bytes(payload.begin(), payload.end()));
        benchmark::DoNotOptimize(readAll(pair[1], linesPerRound * payload.size()));
    }
    connection->close();
    ::close(pair[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

void BM_WriteBaseline(benchmark::State& state) {
    const std::string payload = line();
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < linesPerRound; ++i) writeAll(pair[0], payload);
        });
        benchmark::DoNotOptimize(readAll(pair[1], linesPerRound * payload.size()));
        writer.join();
    }
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

} // namespace

BENCHMARK(BM_ConnectionReadsLines)->UseRealTime();
BENCHMARK(BM_ReadBaseline)->UseRealTime();
BENCHMARK(BM_ConnectionWritesReplies)->UseRealTime();
BENCHMARK(BM_WriteBaseline)->UseRealTime();
