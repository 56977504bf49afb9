// Memory over time: the host engine serves a private headless X server showing moving content to two devices in
// processes of their own for the given minutes: one watches (decoding every frame), the other copies a file of
// the host's down and back up and reattaches its terminal, over and over, each on a session it ends afterwards.
// Each minute it prints what the host process held (the lowest resident memory and heap of the minute,
// descriptors, threads), and at the end the slope of resident memory after the warm-up. Not a test; it ends non-zero when a side fails.
//
//   quillmoor_soak [--minutes N] [--warmup-minutes N] [--size 1280x800] [--fps N]
#include "bench/BenchFlags.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/capture_encode/ContentDrawer.hpp"
#include "bench/capture_encode/FrameSize.hpp"
#include "bench/pipeline/BenchHost.hpp"
#include "bench/pipeline/WatchingDevice.hpp"
#include "bench/soak/ProcessGauge.hpp"
#include "bench/soak/SharingDevice.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "core/terminal/TerminalService.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/TestFolder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillmoor;
using namespace quillmoor::bench;

namespace {

/// Longer than start-up, pairing and the first picture take on a loaded machine.
constexpr auto startLimit = std::chrono::seconds(120);
constexpr std::size_t copiedBytes = 16 << 20;

struct Arguments {
    double minutes = 10;
    double warmupMinutes = 2;
    FrameSize size{1280, 800};
    int fps = 30;
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    bench::readFlags(argc, argv, [&](const std::string& flag, const bench::FlagValue& value) {
        if (flag == "--minutes") arguments.minutes = std::stod(value());
        else if (flag == "--warmup-minutes") arguments.warmupMinutes = std::stod(value());
        else if (flag == "--size") arguments.size = FrameSize::parseList(value()).at(0);
        else if (flag == "--fps") arguments.fps = std::stoi(value());
        else return false;
        return true;
    });
    if (arguments.minutes <= 0 || arguments.warmupMinutes < 0 || arguments.fps < 1)
        throw std::invalid_argument("minutes and fps must be positive");
    return arguments;
}

HostConfiguration configurationFor(const Arguments& arguments) {
    HostConfiguration configuration;
    configuration.port = BenchHost::freeUdpPort();
    configuration.fps = arguments.fps;
    configuration.useVirtualDisplay = false;
    configuration.shareClipboardAndFiles = true;
    configuration.allowTerminal = true;
    return configuration;
}

void print(const ProcessGauge& gauge) {
    std::printf("minute %5.1f: resident %7.1f MiB, heap in use %7.1f MiB of %7.1f held, %3d descriptors, %3d threads "
                "(load average %s)\n",
                gauge.minute, gauge.residentMiB, gauge.heapInUseMiB, gauge.heapHeldMiB, gauge.descriptors,
                gauge.threads, bench::loadAverage().c_str());
    std::fflush(stdout);
}

/// Fails the run when a device said it failed; reads what it said meanwhile.
void heed(testing::ChildProcess& device, const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (device.readLine(deadline)) {
    }
    for (const std::string& line : device.lines())
        if (line.starts_with("failed ")) throw std::runtime_error(std::string(name) + " failed: " + line.substr(7));
}

/// How soon a download on a replaced session ended after the device resumed.
void printResumes(const std::vector<std::string>& lines) {
    std::vector<double> seconds;
    for (const std::string& line : lines)
        if (line.starts_with("resumed ")) seconds.push_back(std::stod(line.substr(8)));
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    std::printf("a download on the session a resume replaced ended as \"The connection to the Mac was lost.\" %zu "
                "times, after p50 %.3f s, at most %.3f s\n",
                seconds.size(), seconds[seconds.size() / 2], seconds.back());
}

std::vector<ProcessGauge> soak(const Arguments& arguments, const std::string& executable) {
    testing::PrivateXServer server(testing::PrivateXServer::Kind::xvfb, arguments.size.width, arguments.size.height);
    ContentDrawer drawer(executable, server.displayName(), Content::motion, arguments.size.width, arguments.size.height,
                         arguments.fps);
    testing::TempFolder folder;
    const auto copied = folder.path() / "copied.bin";
    const Bytes content = SecureRandom::bytes(copiedBytes);
    std::ofstream(copied, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    auto engine = BenchHost::makeEngine(configurationFor(arguments), server.displayName(), folder.path());
    // As the program keeps them: a detached shell waits ten minutes for its device.
    engine->setTerminals(
        std::make_shared<TerminalService>(std::chrono::minutes(10), std::nullopt, nullptr, Clock::system()));
    engine->start();
    const std::string port = std::to_string(engine->configuration().port);
    const double seconds = arguments.minutes * 60;
    std::vector<ProcessGauge> gauges;
    try {
        testing::ChildProcess watcher({executable, "--device", port, PairingCode::formatted(engine->openPairingWindow()),
                                       "0", std::to_string(seconds + 60)});
        if (!watcher.awaitLineContaining("measuring", startLimit)) throw std::runtime_error("the watcher saw no picture");
        testing::ChildProcess sharer({executable, "--sharer", port, PairingCode::formatted(engine->openPairingWindow()),
                                      std::to_string(arguments.minutes), copied.string()});
        const auto started = std::chrono::steady_clock::now();
        gauges.push_back(ProcessGauge::now(0));
        print(gauges.back());
        for (int minute = 1; minute <= int(arguments.minutes); ++minute) {
            gauges.push_back(ProcessGauge::lowestUntil(started + std::chrono::minutes(minute), minute));
            heed(watcher, "the watcher");
            heed(sharer, "the sharer");
            if (!drawer.isDrawing()) throw std::runtime_error("the drawer stopped");
            print(gauges.back());
        }
        const auto shared = sharer.awaitLineContaining("shared ", startLimit);
        if (!shared) {
            const auto& said = sharer.lines();
            throw std::runtime_error("the sharer did not finish" + (said.empty() ? std::string() : "; it said " + said.back()));
        }
        std::printf("the sharing device: %s rounds of a %zu MiB copy each way and a terminal reattached\n",
                    shared->substr(7).c_str(), copiedBytes >> 20);
        printResumes(sharer.lines());
    } catch (...) {
        engine->stop();
        throw;
    }
    engine->stop();
    return gauges;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--draw") == 0) return ContentDrawer::runInChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--device") == 0) return WatchingDevice::runInChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--sharer") == 0) return SharingDevice::runInChild(argc, argv);
    try {
        const Arguments arguments = parse(argc, argv);
        std::printf("soak: %g minutes (%g of warm-up) at %dx%d, %d fps; %u cores; load average %s\n", arguments.minutes,
                    arguments.warmupMinutes, arguments.size.width, arguments.size.height, arguments.fps,
                    std::thread::hardware_concurrency(), bench::loadAverage().c_str());
        const auto gauges = soak(arguments, ContentDrawer::thisProgram());
        const double slope = residentSlope(gauges, arguments.warmupMinutes);
        std::printf("resident memory after minute %g: %+.2f MiB a minute, %+.1f MiB per 10 minutes (target: at most "
                    "+1 MiB per 10 minutes)\n",
                    arguments.warmupMinutes, slope, slope * 10);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_soak: %s\n", error.what());
        return 1;
    }
    return 0;
}
