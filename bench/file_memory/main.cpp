// Memory per file stream: the host engine serves many devices that copy a file down and back up at once, over
// loopback QUIC from a process of their own, and this prints the host process's resident memory and heap when
// idle before them (fresh, and again after one device copied once, as a server idles once it has served: the
// code of the copies is in memory then), at the peak of the copies, and each second for a while after the last
// copy ended: the memory the streams took must go back to the system once they are gone. Not a test; it ends
// non-zero when the copies fail.
//
//   quillmoor_file_memory [--devices N] [--mebibytes N] [--after-seconds N]
#include "bench/BenchFlags.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/file_memory/CopyingDevices.hpp"
#include "bench/pipeline/BenchHost.hpp"
#include "bench/soak/ProcessGauge.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/TestFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace quillmoor;
using namespace quillmoor::bench;

namespace {

/// Far longer than start-up, pairing and the copies take on a loaded machine.
constexpr auto copiesPatience = std::chrono::seconds(900);
/// Lets the engine's start-up work end before idle is measured.
constexpr auto settling = std::chrono::seconds(10);
/// Longer than the engine's interval between handing its heaps back, so that idle after the warm-up is measured
/// after one.
constexpr auto settlingAfterUse = std::chrono::seconds(65);
/// Back to within this of idle within `targetSeconds` of the last copy's end.
constexpr double targetRatio = 1.10;
constexpr int targetSeconds = 60;

struct Arguments {
    int devices = 50;
    int mebibytes = 16;
    int afterSeconds = 90;
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    bench::readFlags(argc, argv, [&](const std::string& flag, const bench::FlagValue& value) {
        if (flag == "--devices") arguments.devices = std::stoi(value());
        else if (flag == "--mebibytes") arguments.mebibytes = std::stoi(value());
        else if (flag == "--after-seconds") arguments.afterSeconds = std::stoi(value());
        else return false;
        return true;
    });
    if (arguments.devices < 1 || arguments.mebibytes < 1 || arguments.afterSeconds < targetSeconds)
        throw std::invalid_argument("devices and mebibytes must be positive, the seconds after at least 60");
    return arguments;
}

void writeRandomFile(const std::filesystem::path& path, int mebibytes) {
    std::ofstream file(path, std::ios::binary);
    const Bytes block = SecureRandom::bytes(1 << 20);
    for (int i = 0; i < mebibytes; ++i) file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

/// The named pipe the devices read their pairing codes and the start from. Opened for reading too, so that
/// opening never waits for the devices and lines written before they read wait in the pipe.
class DevicesPipe {
public:
    explicit DevicesPipe(const std::filesystem::path& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error(std::string("cannot open the pipe: ") + std::strerror(errno));
    }
    ~DevicesPipe() { ::close(fd_); }
    DevicesPipe(const DevicesPipe&) = delete;
    DevicesPipe& operator=(const DevicesPipe&) = delete;

    void tell(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(fd_, text.data(), text.size()) != ssize_t(text.size()))
            throw std::runtime_error(std::string("cannot write to the pipe: ") + std::strerror(errno));
    }

private:
    int fd_ = -1;
};

void print(const char* when, const ProcessGauge& gauge) {
    std::printf("%-34s resident %7.1f MiB, heap in use %7.1f MiB of %7.1f held, %3d threads (load average %s)\n", when,
                gauge.residentMiB, gauge.heapInUseMiB, gauge.heapHeldMiB, gauge.threads, bench::loadAverage().c_str());
    std::fflush(stdout);
}

/// Reads the devices' lines until one starts with `start`; fails the run when they fail or end first.
std::string awaitDevices(testing::ChildProcess& devices, const std::string& start,
                         std::chrono::steady_clock::time_point deadline) {
    while (auto line = devices.readLine(deadline)) {
        if (line->starts_with(start)) return *line;
        if (line->starts_with("failed ")) throw std::runtime_error("the devices failed: " + line->substr(7));
    }
    throw std::runtime_error("the devices said no \"" + start + "\" in time");
}

/// Samples every second until the devices say they copied; the highest of each figure.
ProcessGauge peakWhileCopying(testing::ChildProcess& devices, std::string& copied) {
    ProcessGauge peak = ProcessGauge::now(0);
    const auto deadline = std::chrono::steady_clock::now() + copiesPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = devices.readLine(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        const ProcessGauge sample = ProcessGauge::now(0);
        peak.residentMiB = std::max(peak.residentMiB, sample.residentMiB);
        peak.heapInUseMiB = std::max(peak.heapInUseMiB, sample.heapInUseMiB);
        peak.heapHeldMiB = std::max(peak.heapHeldMiB, sample.heapHeldMiB);
        peak.threads = std::max(peak.threads, sample.threads);
        if (!line) continue;
        if (line->starts_with("copied ")) {
            copied = line->substr(7);
            return peak;
        }
        if (line->starts_with("failed ")) throw std::runtime_error("the devices failed: " + line->substr(7));
    }
    throw std::runtime_error("the copies did not end in time");
}

/// Pairs every device, the first of which copies once alone before the others pair; idle is measured after
/// that copy.
ProcessGauge pairDevices(HostEngine& engine, DevicesPipe& pipe, testing::ChildProcess& devices, int count) {
    const auto deadline = std::chrono::steady_clock::now() + copiesPatience;
    pipe.tell("pair " + PairingCode::formatted(engine.openPairingWindow()));
    awaitDevices(devices, "paired 1", deadline);
    pipe.tell("warm up");
    awaitDevices(devices, "warmed up", deadline);
    const ProcessGauge idle = ProcessGauge::lowestUntil(std::chrono::steady_clock::now() + settlingAfterUse, 0);
    print("idle, after one copy:", idle);
    for (int i = 2; i <= count; ++i) {
        pipe.tell("pair " + PairingCode::formatted(engine.openPairingWindow()));
        awaitDevices(devices, "paired " + std::to_string(i), deadline);
    }
    print("every device paired, sessions open:", ProcessGauge::now(0));
    return idle;
}

/// Samples every second after the copies ended and judges the one at the target's second.
void followTheEnd(std::chrono::steady_clock::time_point ended, const ProcessGauge& idle, int afterSeconds) {
    std::optional<int> backWithin;
    double atTarget = 0;
    for (int second = 1; second <= afterSeconds; ++second) {
        std::this_thread::sleep_until(ended + std::chrono::seconds(second));
        const ProcessGauge gauge = ProcessGauge::now(0);
        if (!backWithin && gauge.residentMiB <= idle.residentMiB * targetRatio) backWithin = second;
        if (second == targetSeconds) atTarget = gauge.residentMiB;
        if (second == 1 || second % 10 == 0) print(("after the copies, " + std::to_string(second) + " s:").c_str(), gauge);
    }
    std::printf("resident %d s after the copies: %.1f MiB, %.2f of idle (target: at most %.2f): %s; back within it "
                "after %s\n",
                targetSeconds, atTarget, atTarget / idle.residentMiB, targetRatio,
                atTarget <= idle.residentMiB * targetRatio ? "met" : "NOT met",
                backWithin ? (std::to_string(*backWithin) + " s").c_str() : "none of the seconds measured");
}

void run(const Arguments& arguments, const std::string& executable) {
    testing::PrivateXServer server(testing::PrivateXServer::Kind::xvfb, 640, 480);
    testing::TempFolder folder;
    const auto file = folder.path() / "copied.bin";
    writeRandomFile(file, arguments.mebibytes);
    const auto pipePath = folder.path() / "commands";
    DevicesPipe pipe(pipePath);

    HostConfiguration configuration;
    configuration.port = BenchHost::freeUdpPort();
    configuration.useVirtualDisplay = false;
    configuration.shareClipboardAndFiles = true;
    auto engine = BenchHost::makeEngine(configuration, server.displayName(), folder.path());
    engine->start();
    try {
        print("idle, fresh:", ProcessGauge::lowestUntil(std::chrono::steady_clock::now() + settling, 0));
        testing::ChildProcess devices({executable, "--copiers", std::to_string(configuration.port), pipePath.string(),
                                       file.string(), folder.path().string()});
        const ProcessGauge idle = pairDevices(*engine, pipe, devices, arguments.devices);
        pipe.tell("go");
        std::string copied;
        const ProcessGauge peak = peakWhileCopying(devices, copied);
        const auto ended = std::chrono::steady_clock::now();
        std::printf("%d devices copied %d MiB down and back up each at once in %s s\n", arguments.devices,
                    arguments.mebibytes, copied.c_str());
        print("highest while copying:", peak);
        std::printf("per stream: %+.2f MiB resident at the highest\n",
                    (peak.residentMiB - idle.residentMiB) / arguments.devices);
        followTheEnd(ended, idle, arguments.afterSeconds);
    } catch (...) {
        engine->stop();
        throw;
    }
    engine->stop();
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--copiers") == 0) return CopyingDevices::runInChild(argc, argv);
    try {
        const Arguments arguments = parse(argc, argv);
        std::printf("%s\n", machineLine().c_str());
        run(arguments, std::filesystem::read_symlink("/proc/self/exe").string());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_file_memory: %s\n", error.what());
        return 1;
    }
    return 0;
}
