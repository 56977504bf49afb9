// Memory over time: the host engine serves a private headless X server showing moving content to devices in
// processes of their own for the given minutes. The host lets one device watch at a time, so the watching devices
// take turns a minute each: one reads its video in full, one stops reading for 30 s, one reads throttled to
// 2 Mbit/s, one whose process is frozen for 20 s, one behind a 2 Mbit/s link with a 64 KB queue; each decodes
// every frame and sends network reports. Another device copies a file of the host's down
// and back up and reattaches its terminal, over and over, each on a session it ends afterwards. Each minute it
// prints what the host process held (the lowest and highest resident memory of the minute, the lowest heap,
// descriptors, threads) and how old the pictures of that minute's viewer were when decoded, every one counted
// in wall-clock time, and after a pause how soon and how old the first picture came and when the first fresh
// keyframe did; at the end the slope of resident memory after the warm-up and each viewer's frame ages, beside
// their targets. Not a test; it ends non-zero when a side fails.
//
//   quillmoor_soak [--minutes N] [--warmup-minutes N] [--size 1280x800] [--fps N] [--stall-seconds N]
//                  [--throttle-mbits N] [--freeze-seconds N] [--link-mbits N]
//                                            (0 leaves that viewer out; with all four out, one device watches
//                                             throughout)
#include "bench/BenchFlags.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/capture_encode/ContentDrawer.hpp"
#include "bench/capture_encode/FrameSize.hpp"
#include "bench/pipeline/BenchHost.hpp"
#include "bench/soak/ProcessGauge.hpp"
#include "bench/soak/SharingDevice.hpp"
#include "bench/soak/PacedViewer.hpp"
#include "bench/soak/PacedViewerProcess.hpp"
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
/// Far longer than a viewer takes to print a minute's figures, which it does on the minute.
constexpr auto minuteFiguresPatience = std::chrono::seconds(60);
constexpr double targetSlopePerTenMinutes = 1;
constexpr double targetLinkedP95Milliseconds = 1000;
/// From a second after a pause's end on.
constexpr double targetOldestAfterPauseMilliseconds = 1500;
constexpr double targetFreshKeyframeMilliseconds = 1000;

struct Arguments {
    double minutes = 10;
    double warmupMinutes = 2;
    FrameSize size{1280, 800};
    int fps = 30;
    double throttleMbits = 2;
    int stallSeconds = 30;
    int freezeSeconds = 20;
    double linkMbits = 2;

    /// The paces of the devices that watch in turns, in their order. A viewer that arrives after one that
    /// stalled meets the encoder and bitrate the stall left behind.
    std::vector<std::string> paces() const {
        std::vector<std::string> paces{"full"};
        if (stallSeconds > 0) paces.push_back("stalling:" + std::to_string(stallSeconds));
        if (throttleMbits > 0) paces.push_back("throttled:" + std::to_string(std::int64_t(throttleMbits * 1e6)));
        if (freezeSeconds > 0) paces.push_back("frozen:" + std::to_string(freezeSeconds));
        if (linkMbits > 0) paces.push_back("linked:" + std::to_string(std::int64_t(linkMbits * 1e6)));
        return paces;
    }
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    bench::readFlags(argc, argv, [&](const std::string& flag, const bench::FlagValue& value) {
        if (flag == "--minutes") arguments.minutes = std::stod(value());
        else if (flag == "--warmup-minutes") arguments.warmupMinutes = std::stod(value());
        else if (flag == "--size") arguments.size = FrameSize::parseList(value()).at(0);
        else if (flag == "--fps") arguments.fps = std::stoi(value());
        else if (flag == "--throttle-mbits") arguments.throttleMbits = std::stod(value());
        else if (flag == "--stall-seconds") arguments.stallSeconds = std::stoi(value());
        else if (flag == "--freeze-seconds") arguments.freezeSeconds = std::stoi(value());
        else if (flag == "--link-mbits") arguments.linkMbits = std::stod(value());
        else return false;
        return true;
    });
    if (arguments.minutes <= 0 || arguments.warmupMinutes < 0 || arguments.fps < 1)
        throw std::invalid_argument("minutes and fps must be positive");
    if (arguments.throttleMbits < 0 || arguments.linkMbits < 0)
        throw std::invalid_argument("the throttle and the link must not be negative");
    for (const int pause : {arguments.stallSeconds, arguments.freezeSeconds})
        if (pause < 0 || pause > 45) throw std::invalid_argument("a stall or a freeze lasts from 0 to 45 seconds");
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

/// What a viewer saw over its minutes after the warm-up.
struct Viewing {
    std::string description;
    PictureAgeFigures ages;
};

struct SoakFigures {
    std::vector<ProcessGauge> gauges;
    std::vector<Viewing> viewers;
};

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

void print(const ProcessGauge& gauge) {
    std::printf("minute %5.1f: resident %7.1f MiB (highest %7.1f), heap in use %7.1f MiB of %7.1f held, %3d "
                "descriptors, %3d threads (load average %s)\n",
                gauge.minute, gauge.residentMiB, gauge.peakResidentMiB, gauge.heapInUseMiB, gauge.heapHeldMiB,
                gauge.descriptors, gauge.threads, bench::loadAverage().c_str());
    std::fflush(stdout);
}

void print(const std::string& viewer, const PictureAgeFigures& ages) {
    std::printf("    %-26s %6lld pictures (%lld keyframes), age p50 %6.3f s, p95 %6.3f s, oldest %7.3f s\n",
                viewer.c_str(), static_cast<long long>(ages.pictures), static_cast<long long>(ages.keyframes),
                ages.p50 / 1000, ages.p95 / 1000, ages.oldest / 1000);
    if (const auto& after = ages.afterPause) {
        std::printf("    %-26s after the pause: first picture at +%.3f s, %.3f s old; ", "", after->firstAfter / 1000,
                    after->firstAge / 1000);
        if (after->keyframeAfter < 0) std::printf("no keyframe; ");
        else
            std::printf("first keyframe at +%.3f s, %.3f s old; ", after->keyframeAfter / 1000,
                        after->keyframeAge / 1000);
        if (after->freshKeyframeAfter < 0) std::printf("no fresh keyframe; ");
        else std::printf("first fresh keyframe at +%.3f s; ", after->freshKeyframeAfter / 1000);
        std::printf("oldest from +1 s on %.3f s\n", after->oldestLater / 1000);
    }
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

SoakFigures soak(const Arguments& arguments, const std::string& executable) {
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
    SoakFigures figures;
    try {
        // The minutes of the run and of the viewers' turns begin together.
        const auto started = std::chrono::steady_clock::now();
        const std::uint64_t origin = Clock::micros();
        const auto paces = arguments.paces();
        std::vector<std::unique_ptr<PacedViewerProcess>> viewers;
        for (std::size_t turn = 0; turn < paces.size(); ++turn)
            viewers.push_back(std::make_unique<PacedViewerProcess>(
                executable, port, PairingCode::formatted(engine->openPairingWindow()), paces[turn],
                PacedViewerProcess::Turns{origin, arguments.minutes, arguments.warmupMinutes, int(turn),
                                         int(paces.size())},
                startLimit));
        testing::ChildProcess sharer({executable, "--sharer", port, PairingCode::formatted(engine->openPairingWindow()),
                                      std::to_string(arguments.minutes), copied.string()});
        figures.gauges.push_back(ProcessGauge::now(0));
        print(figures.gauges.back());
        for (int minute = 1; minute <= int(arguments.minutes); ++minute) {
            figures.gauges.push_back(ProcessGauge::lowestUntil(started + std::chrono::minutes(minute), minute));
            heed(sharer, "the sharer");
            if (!drawer.isDrawing()) throw std::runtime_error("the drawer stopped");
            print(figures.gauges.back());
            auto& watching = *viewers[std::size_t(minute - 1) % viewers.size()];
            print(watching.description(), watching.minute(minute, minuteFiguresPatience));
        }
        for (const auto& viewer : viewers)
            figures.viewers.push_back({viewer->description(), viewer->overall(minuteFiguresPatience)});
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
    return figures;
}

/// The figures of the whole run beside their targets.
void printSummary(const Arguments& arguments, const SoakFigures& figures) {
    std::printf("frame ages in the minutes after minute %g:\n", arguments.warmupMinutes);
    for (const Viewing& viewer : figures.viewers) {
        print(viewer.description, viewer.ages);
        if (viewer.description.starts_with("behind"))
            std::printf("    target: p95 at most %.1f s: %s\n", targetLinkedP95Milliseconds / 1000,
                        verdict(viewer.ages.pictures > 0 && viewer.ages.p95 <= targetLinkedP95Milliseconds));
        if (const auto& after = viewer.ages.afterPause)
            std::printf("    targets after each pause: none older than %.1f s from +1 s on: %s; a fresh keyframe "
                        "within %.1f s: %s\n",
                        targetOldestAfterPauseMilliseconds / 1000,
                        verdict(after->oldestLater <= targetOldestAfterPauseMilliseconds),
                        targetFreshKeyframeMilliseconds / 1000,
                        verdict(after->freshKeyframeAfter >= 0 &&
                                after->freshKeyframeAfter <= targetFreshKeyframeMilliseconds));
    }
    const double slope = residentSlope(figures.gauges, arguments.warmupMinutes);
    std::printf("resident memory after minute %g: %+.2f MiB a minute, %+.1f MiB per 10 minutes (target: at most "
                "+%.0f MiB per 10 minutes): %s\n",
                arguments.warmupMinutes, slope, slope * 10, targetSlopePerTenMinutes,
                verdict(slope * 10 <= targetSlopePerTenMinutes));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--draw") == 0) return ContentDrawer::runInChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--sharer") == 0) return SharingDevice::runInChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--paced-viewer") == 0) return PacedViewer::runInChild(argc, argv);
    try {
        const Arguments arguments = parse(argc, argv);
        std::printf("soak: %g minutes (%g of warm-up) at %dx%d, %d fps; %u cores; load average %s\n", arguments.minutes,
                    arguments.warmupMinutes, arguments.size.width, arguments.size.height, arguments.fps,
                    std::thread::hardware_concurrency(), bench::loadAverage().c_str());
        printSummary(arguments, soak(arguments, ContentDrawer::thisProgram()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_soak: %s\n", error.what());
        return 1;
    }
    return 0;
}
