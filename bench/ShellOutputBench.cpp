// How fast a shell's output reaches a device that keeps up: 16 MiB written by a program on the terminal,
// through a shell (pump, replay buffer, one message per read) to a counting device, beside the same bytes
// read straight from a bare pseudo-terminal as the baseline.

#include "core/terminal/Pty.hpp"
#include "core/terminal/Shell.hpp"
#include "core/terminal/TerminalLink.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace {

using namespace quillmoor;

constexpr std::size_t outputSize = 16 << 20;

void BM_ShellOutputToDevice(benchmark::State& state) {
    auto clock = std::make_shared<ManualClock>();
    const auto launch = ShellLaunch::plan("/bin/sh", ShellLaunch::Context::current());
    std::size_t largestKept = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> received{0};
        auto ended = std::make_shared<std::promise<void>>();
        auto link = std::make_shared<TerminalLink>(
            bytesOf("bench"), "bench",
            [&received, ended](Message message) {
                if (message.type == MessageType::terminalData) received += message.payload.size();
                if (message.type == MessageType::terminalExit) ended->set_value();
            },
            [] { return std::int64_t{0}; }, std::weak_ptr<TerminalService>());
        std::error_code error;
        auto shell = Shell::start(launch, 80, 24, std::chrono::hours(1), clock, error);
        if (!shell) {
            state.SkipWithError("no shell");
            return;
        }
        runAndWait(shell->queue(), [&] {
            shell->attach(link, TerminalOpen{std::nullopt, 0, 80, 24}, true);
            shell->startWatching();
            shell->write(bytesOf("exec head -c " + std::to_string(outputSize) + " /dev/zero\n"));
        });
        // Far above the output's time on any machine: only a lost end gets there.
        if (ended->get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready ||
            received < outputSize)
            return state.SkipWithError("the shell's output did not all arrive");
        largestKept = std::max(largestKept, runAndWait(shell->queue(), [&] { return shell->keptOutput(); }));
        benchmark::DoNotOptimize(received.load());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
    state.counters["kept_bytes"] = static_cast<double>(largestKept);
}

void BM_BarePtyBaseline(benchmark::State& state) {
    std::string command = "head -c " + std::to_string(outputSize) + " /dev/zero";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), command.data(), nullptr};
    char* envp[] = {nullptr};
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        int master = -1;
        const pid_t pid = vq_pty_spawn("/bin/sh", argv, envp, nullptr, 80, 24, &master);
        if (pid <= 0) {
            state.SkipWithError("no terminal");
            return;
        }
        std::uint64_t received = 0;
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            poll(&ready, 1, -1);
            const ssize_t n = read(master, buffer.data(), buffer.size());
            if (n > 0) {
                received += static_cast<std::uint64_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            } else {
                break;
            }
        }
        waitpid(pid, nullptr, 0);
        close(master);
        if (received < outputSize) return state.SkipWithError("the terminal's output did not all arrive");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
}

} // namespace

BENCHMARK(BM_ShellOutputToDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePtyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
