// How fast the agent socket moves screenshot-sized lines (4 MiB of JSON each): cut into lines on the way in,
// written out on the way back, beside a plain read or write loop over the same socket pair as the baseline.
// Reads run on a quiet machine and again while another process keeps four cores busy. Lines are built and
// faulted in before timing; a round whose lines do not all arrive is an error, not a figure.

#include "bench/BenchBuffers.hpp"
#include "bench/BusyCores.hpp"
#include "core/agents/AgentSocketConnection.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using namespace quillmoor;

constexpr std::size_t lineBytes = 4 * 1024 * 1024;
constexpr int linesPerRound = 8;
// Far above what a round takes on any machine: only a lost line gets there.
constexpr auto roundLimit = std::chrono::seconds(120);

std::string line() { return std::string(lineBytes, 'x') + "\n"; }

class SocketPair {
public:
    // Reads and writes give up after the round's limit, so a side that stops turns into an error, not a hang.
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        const timeval limit{std::chrono::seconds(roundLimit).count(), 0};
        for (int fd : fds_)
            for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
    }
    ~SocketPair() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fds_[0] >= 0; }
    int operator[](int side) const { return fds_[side]; }
    /// Hands one end to an owner that closes it.
    int release(int side) { return std::exchange(fds_[side], -1); }

private:
    int fds_[2];
};

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// Lines read until `total` bytes have come, or the other end closed.
int readLines(int fd, std::size_t total) {
    std::vector<char> buffer(262'144);
    std::size_t got = 0;
    int lines = 0;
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

/// Writes a round of lines from a thread of its own; tells whether every write went through.
class RoundWriter {
public:
    RoundWriter(int fd, const std::string& payload)
        : thread_([this, fd, &payload] {
              for (int i = 0; i < linesPerRound && ok_; ++i) ok_ = writeAll(fd, payload);
          }) {}
    bool join() {
        thread_.join();
        return ok_;
    }

private:
    bool ok_ = true;
    std::thread thread_;
};

void BM_ConnectionReadsLines(benchmark::State& state, bool busy) {
    const std::string payload = line();
    SocketPair pair;
    if (!pair.ok()) return state.SkipWithError("no socket pair");
    std::optional<bench::BusyCores> load;
    if (busy && !load.emplace().ok()) return state.SkipWithError("the load did not start");
    auto connection = AgentSocketConnection::make(pair.release(0), 0);
    std::mutex lock;
    std::condition_variable arrived;
    int lines = 0;
    // Lines are counted where they are handed on, as the plain loop counts them where it reads, and the timing
    // thread is woken once the round's lines are all in. Woken for every line, it took the processor from the
    // reading thread on a busy machine for nothing: the server's agent service too wakes a thread for a line only
    // when the agent's earlier lines are all handled.
    connection->onLine = [&](Bytes) {
        std::lock_guard guard(lock);
        if (++lines == linesPerRound) arrived.notify_all();
    };
    connection->start();
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            lines = 0;
        }
        RoundWriter writer(pair[1], payload);
        std::unique_lock guard(lock);
        const bool all = arrived.wait_for(guard, roundLimit, [&] { return lines == linesPerRound; });
        guard.unlock();
        if (!writer.join() || !all) {
            state.SkipWithError("not every line arrived");
            break;
        }
    }
    connection->close();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

void BM_ReadBaseline(benchmark::State& state, bool busy) {
    const std::string payload = line();
    SocketPair pair;
    if (!pair.ok()) return state.SkipWithError("no socket pair");
    std::optional<bench::BusyCores> load;
    if (busy && !load.emplace().ok()) return state.SkipWithError("the load did not start");
    for (auto _ : state) {
        RoundWriter writer(pair[1], payload);
        const int lines = readLines(pair[0], linesPerRound * payload.size());
        if (!writer.join() || lines != linesPerRound) {
            state.SkipWithError("not every line arrived");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

void BM_ConnectionWritesReplies(benchmark::State& state) {
    const std::string payload = line();
    SocketPair pair;
    if (!pair.ok()) return state.SkipWithError("no socket pair");
    auto connection = AgentSocketConnection::make(pair.release(0), 0);
    connection->start();
    for (auto _ : state) {
        // The replies exist before the connection sees them, as a tool's answer does.
        state.PauseTiming();
        std::vector<Bytes> replies(linesPerRound, Bytes(payload.begin(), payload.end()));
        for (auto& reply : replies) bench::prefault(reply);
        state.ResumeTiming();
        for (auto& reply : replies) connection->send(std::move(reply));
        if (readLines(pair[1], linesPerRound * payload.size()) != linesPerRound) {
            state.SkipWithError("not every reply arrived");
            break;
        }
    }
    connection->close();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

void BM_WriteBaseline(benchmark::State& state) {
    const std::string payload = line();
    SocketPair pair;
    if (!pair.ok()) return state.SkipWithError("no socket pair");
    for (auto _ : state) {
        RoundWriter writer(pair[0], payload);
        const int lines = readLines(pair[1], linesPerRound * payload.size());
        if (!writer.join() || lines != linesPerRound) {
            state.SkipWithError("not every line arrived");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * linesPerRound * payload.size()));
}

} // namespace

BENCHMARK_CAPTURE(BM_ConnectionReadsLines, quiet, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadBaseline, quiet, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConnectionReadsLines, four_cores_busy, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadBaseline, four_cores_busy, true)->UseRealTime();
BENCHMARK(BM_ConnectionWritesReplies)->UseRealTime();
BENCHMARK(BM_WriteBaseline)->UseRealTime();
