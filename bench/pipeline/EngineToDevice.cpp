#include "bench/pipeline/EngineToDevice.hpp"

#include "bench/pipeline/BenchHost.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/EnvironmentRanges.hpp"
#include "testing/LineReader.hpp"
#include "testing/TestFolder.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::bench {

namespace {

/// Longer than start-up, pairing, the first frame, the warm-up and the measured seconds take on a loaded machine.
constexpr double spareSeconds = 90;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The device process, its standard output on a pipe; ended and waited for when this goes.
class DeviceProcess {
public:
    DeviceProcess(const std::string& executable, std::uint16_t port, const std::string& code,
                  const RunOptions& options) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw RunFailed(std::string("pipe failed: ") + std::strerror(errno));
        std::vector<std::string> args{executable, "--device", std::to_string(port), code,
                                      std::to_string(options.warmupSeconds), std::to_string(options.seconds)};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const int spawned = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
        if (spawned != 0) {
            ::close(output_);
            throw RunFailed(std::string("cannot start the device: ") + std::strerror(spawned));
        }
    }
    ~DeviceProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(output_);
    }
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    int output() const { return output_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

/// The engine's log, kept to explain a failed run, and its statistics summed while measuring.
class EngineLog {
public:
    HostEngine::EventHandler handler() {
        return [this](const HostEvent& event) {
            std::lock_guard guard(lock_);
            if (const auto* line = std::get_if<HostEvent::Log>(&event.value)) lines_.push_back(line->text);
            if (const auto* stats = std::get_if<HostEvent::Stats>(&event.value); stats && measuring_) {
                totals_.captured += stats->sample.captured;
                totals_.refused += stats->sample.refused;
                totals_.waited += stats->sample.waited;
            }
        };
    }
    void startMeasuring() {
        std::lock_guard guard(lock_);
        measuring_ = true;
    }
    /// Adds the counts since `startMeasuring` to `figures`.
    void stopMeasuring(ViewedFigures& figures) {
        std::lock_guard guard(lock_);
        measuring_ = false;
        figures.captured = totals_.captured;
        figures.refused = totals_.refused;
        figures.waited = totals_.waited;
    }
    std::string tail() {
        std::lock_guard guard(lock_);
        std::string text;
        for (std::size_t i = lines_.size() > 8 ? lines_.size() - 8 : 0; i < lines_.size(); ++i)
            text += "\n  host: " + lines_[i];
        return text;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
    bool measuring_ = false;
    ViewedFigures totals_;
};

HostConfiguration configurationFor(const RunOptions& options) {
    HostConfiguration configuration;
    configuration.port = BenchHost::freeUdpPort();
    configuration.fps = options.fps;
    configuration.bitrate = options.bitrate;
    configuration.maxFrameQP = options.maxFrameQP;
    configuration.useVirtualDisplay = false;
    configuration.shareClipboardAndFiles = false;
    return configuration;
}

/// Reads the device's report while the engine runs; the host's CPU time is taken at its "measuring" line and
/// at its figures.
ViewedFigures readDevice(testing::LineReader& reader, double limitSeconds, EngineLog& log) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(limitSeconds));
    ViewedFigures figures;
    double cpuBefore = 0;
    while (auto line = reader.readLine(deadline)) {
        if (line->starts_with("settings ")) {
            // The text as libx264 writes it into the stream, so that it reads back the same way.
            const std::string stream = "x264 - core options: " + line->substr(9) + std::string(1, '\0');
            figures.encoderOptions =
                X264Options::find(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
        } else if (*line == "measuring") {
            cpuBefore = processCpuSeconds();
            log.startMeasuring();
        } else if (line->starts_with("figures ")) {
            figures.hostCpuSeconds = processCpuSeconds() - cpuBefore;
            std::istringstream fields(line->substr(8));
            fields >> figures.pictures >> figures.seconds >> figures.p50 >> figures.p95 >> figures.p99;
            if (!fields) throw RunFailed("the device's figures do not read: " + *line);
            log.stopMeasuring(figures);
            return figures;
        } else if (line->starts_with("failed ")) {
            throw RunFailed("the device failed: " + line->substr(7));
        }
    }
    throw RunFailed("the device gave no figures");
}

} // namespace

ViewedFigures runEngineToDevice(const RunOptions& options, const std::string& executable) {
    testing::TempFolder folder;
    EngineLog log;
    auto engine = BenchHost::makeEngine(configurationFor(options), options.displayName, folder.path());
    engine->setOnEvent(log.handler());
    engine->start();
    std::optional<ViewedFigures> figures;
    std::string failure;
    try {
        DeviceProcess device(executable, engine->configuration().port,
                             PairingCode::formatted(engine->openPairingWindow()), options);
        testing::LineReader reader(device.output());
        figures = readDevice(reader, options.warmupSeconds + options.seconds + spareSeconds, log);
    } catch (const RunFailed& error) {
        failure = error.what();
    }
    engine->stop();
    if (!figures) throw RunFailed(failure + log.tail());
    return *figures;
}

} // namespace quillmoor::bench
