// The whole video path as a person watching sees it: the host engine captures a private headless X server
// showing moving content, encodes, sends over loopback QUIC to a paired device in another process, which
// decodes every frame with the device's decoder. Beside it, in the same run, ffmpeg's x11grab with libx264
// encodes the same display with the same settings. Not a test: it prints frames per second, capture-to-decoded
// latency and the host's CPU against ffmpeg's, and ends non-zero when a side fails.
//
//   quillmoor_pipeline [--seconds N] [--warmup N] [--sizes 1280x800,1920x1080] [--fps N] [--no-baseline]
#include "bench/BenchFlags.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/capture_encode/ContentDrawer.hpp"
#include "bench/capture_encode/FrameSize.hpp"
#include "bench/pipeline/BenchHost.hpp"
#include "bench/pipeline/EngineToDevice.hpp"
#include "bench/pipeline/WatchingDevice.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"
#include "testing/PrivateXServer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillmoor;
using namespace quillmoor::bench;

namespace {

constexpr double targetP95Milliseconds = 25;
constexpr double targetCpuRatio = 1.2;

struct Arguments {
    double seconds = 10;
    double warmup = 2;
    int fps = 60;
    bool baseline = true;
    std::vector<FrameSize> sizes{{1280, 800}, {1920, 1080}};
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    bench::readFlags(argc, argv, [&](const std::string& flag, const bench::FlagValue& value) {
        if (flag == "--seconds") arguments.seconds = std::stod(value());
        else if (flag == "--warmup") arguments.warmup = std::stod(value());
        else if (flag == "--fps") arguments.fps = std::stoi(value());
        else if (flag == "--sizes") arguments.sizes = FrameSize::parseList(value());
        else if (flag == "--no-baseline") arguments.baseline = false;
        else return false;
        return true;
    });
    if (arguments.seconds <= 0 || arguments.warmup < 0 || arguments.fps < 1)
        throw std::invalid_argument("seconds and fps must be positive");
    return arguments;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

/// The frame rate asked for counts as sustained within 2 %.
void print(const std::string& title, int fps, const ViewedFigures& ours, const std::optional<Figures>& baseline) {
    std::printf("\n== %s (load average %s)\n", title.c_str(), bench::loadAverage().c_str());
    std::printf("%-34s %7s %6s | capture->decoded p50/p95/p99 ms\n", "pipeline", "fps", "cores");
    std::printf("%-34s %7.1f %6.2f | %5.1f/%5.1f/%5.1f\n", "ours: engine, QUIC, device decode", ours.fps(),
                ours.cores(), ours.p50, ours.p95, ours.p99);
    std::printf("host: %lld frames captured, %lld refused by the encoder (%.1f %%), %lld not taken while it was busy\n",
                static_cast<long long>(ours.captured), static_cast<long long>(ours.refused),
                ours.captured > 0 ? 100.0 * double(ours.refused) / double(ours.captured) : 0.0,
                static_cast<long long>(ours.waited));
    std::printf("targets: %d fps %s, p95 <= %.0f ms %s", fps, verdict(ours.fps() >= fps * 0.98),
                targetP95Milliseconds, verdict(ours.p95 <= targetP95Milliseconds));
    if (baseline) {
        std::printf("\n%-34s %7.1f %6.2f | (not decoded)\n", baseline->name.c_str(), baseline->encodedFps(),
                    baseline->cores());
        const double ratio = baseline->cores() > 0 ? ours.cores() / baseline->cores() : 0;
        std::printf("ratio ours / ffmpeg: fps %.2f, cores %.2f; cores <= %.1fx %s", ours.fps() / baseline->encodedFps(),
                    ratio, targetCpuRatio, verdict(ratio > 0 && ratio <= targetCpuRatio));
    }
    std::printf("\n");
    if (ours.encoderOptions && baseline && baseline->encoderOptions) {
        const auto differing = ours.encoderOptions->differencesFrom(*baseline->encoderOptions);
        if (differing.empty()) std::printf("x264 settings, the same on both sides: %s\n", ours.encoderOptions->text().c_str());
        for (const auto& item : differing) std::printf("x264 setting differs (ours / ffmpeg): %s\n", item.c_str());
    }
    std::fflush(stdout);
}

void compare(const Arguments& arguments, const std::string& executable, FrameSize size) {
    testing::PrivateXServer server(testing::PrivateXServer::Kind::xvfb, size.width, size.height);
    ContentDrawer drawer(executable, server.displayName(), Content::motion, size.width, size.height, arguments.fps);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The engine's own encoder settings, given to ffmpeg too: its rate, bitrate, quantiser ceiling and threads.
    const HostConfiguration defaults;
    const RunOptions options{server.displayName(),
                             size.width,
                             size.height,
                             arguments.fps,
                             defaults.bitrate,
                             defaults.maxFrameQP,
                             FfmpegEncoderFactory::shared()->threads(size.width, size.height),
                             arguments.warmup,
                             arguments.seconds};
    const ViewedFigures ours = runEngineToDevice(options, executable);
    std::optional<Figures> baseline;
    if (arguments.baseline) baseline = runFfmpegBaseline(options);
    if (!drawer.isDrawing()) throw RunFailed("the drawer stopped");
    print(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + description(Content::motion) + ", " +
              std::to_string(options.encoderThreads) + " encoder threads",
          arguments.fps, ours, baseline);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--draw") == 0) return ContentDrawer::runInChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--device") == 0) return WatchingDevice::runInChild(argc, argv);
    try {
        const Arguments arguments = parse(argc, argv);
        std::printf("%s\n", machineLine().c_str());
        std::printf("capture -> encode -> QUIC -> decode at %d fps; %g s measured after %g s\n", arguments.fps,
                    arguments.seconds, arguments.warmup);
        const std::string executable = ContentDrawer::thisProgram();
        for (FrameSize size : arguments.sizes) compare(arguments, executable, size);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_pipeline: %s\n", error.what());
        return 1;
    }
    return 0;
}
