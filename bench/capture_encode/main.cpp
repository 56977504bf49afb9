// Capture → convert → encode on a private headless X server, against ffmpeg's x11grab with libx264 on the same
// display in the same run, both encoding with the same settings (checked in the settings libx264 writes into
// each stream). On moving content our pipeline also runs unpaced (every tick captured and converted, what the
// encoder has no room for refused), so that what pacing changes is read in the same run. Not a test: it prints figures and ratios for people to read, and when any side's work fails
// it prints no figures for it and ends non-zero.
//
//   quillmoor_capture_encode [--seconds N] [--warmup N] [--sizes 1920x1080,2560x1440] [--fps N] [--bitrate N]
//                            [--threads N] [--no-baseline]
#include "bench/BenchFlags.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/capture_encode/ContentDrawer.hpp"
#include "bench/capture_encode/FrameSize.hpp"
#include "bench/capture_encode/PipelineRun.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"
#include "testing/PrivateXServer.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillmoor;
using namespace quillmoor::bench;

namespace {

struct Arguments {
    double seconds = 10;
    double warmup = 2;
    int fps = 60;
    std::int64_t bitrate = 40'000'000;
    /// 0: the host's own choice for each size.
    int threads = 0;
    bool baseline = true;
    std::vector<FrameSize> sizes{{1920, 1080}, {2560, 1440}};
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    bench::readFlags(argc, argv, [&](const std::string& flag, const bench::FlagValue& value) {
        if (flag == "--seconds") arguments.seconds = std::stod(value());
        else if (flag == "--warmup") arguments.warmup = std::stod(value());
        else if (flag == "--fps") arguments.fps = std::stoi(value());
        else if (flag == "--bitrate") arguments.bitrate = std::stoll(value());
        else if (flag == "--threads") arguments.threads = std::stoi(value());
        else if (flag == "--sizes") arguments.sizes = FrameSize::parseList(value());
        else if (flag == "--no-baseline") arguments.baseline = false;
        else return false;
        return true;
    });
    if (arguments.seconds <= 0 || arguments.warmup < 0 || arguments.fps < 1 || arguments.bitrate < 100'000 ||
        arguments.threads < 0)
        throw std::invalid_argument("seconds, fps and bitrate must be positive, threads not negative");
    return arguments;
}

int threadsFor(const Arguments& arguments, FrameSize size) {
    return arguments.threads > 0 ? arguments.threads : FfmpegEncoderFactory::shared()->threads(size.width, size.height);
}

void printSettings(const Arguments& arguments) {
    std::printf("%s\n", machineLine().c_str());
    std::printf("capture → convert → encode at %d fps; %g s measured after %g s\n", arguments.fps, arguments.seconds,
                arguments.warmup);
    std::printf("both sides: full-range BT.709 NV12 into libx264, H.264 High 4:2:0, preset ultrafast, tune "
                "zerolatency, CABAC, no B-frames, keyframe every 600, %.0f Mbit/s average and ceiling over a "
                "two-frame buffer, QP at most 32, the same encoder threads (given with each size)\n",
                double(arguments.bitrate) / 1e6);
    std::fflush(stdout);
}

/// The settings libx264 wrote into both streams must be the same, or the comparison means nothing.
void requireSameSettings(const Figures& ours, const Figures& baseline) {
    const auto differing = ours.encoderOptions->differencesFrom(*baseline.encoderOptions);
    if (differing.empty()) return;
    std::string list;
    for (const auto& item : differing) list += "\n  " + item;
    throw RunFailed("the two sides encoded with different settings (ours / baseline):" + list);
}

/// One size and content: both sides, then the figures, or RunFailed and none.
void compare(const Arguments& arguments, const std::string& executable, const std::string& display, FrameSize size,
             Content content) {
    ContentDrawer drawer(executable, display, content, size.width, size.height, arguments.fps);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RunOptions options{display,   size.width,       size.height,      arguments.fps,
                       arguments.bitrate, 32,          threadsFor(arguments, size), arguments.warmup,
                       arguments.seconds};
    if (arguments.baseline) {
        std::printf("\nbaseline:");
        for (const auto& arg : ffmpegArguments(options, "pipe:4")) std::printf(" %s", arg.c_str());
        std::printf("\n");
        std::fflush(stdout);
    }
    std::vector<Figures> runs{runOurPipeline(options)};
    // Beside the paced pipeline, the same one taking every tick, as it did before: the anchor for what pacing
    // changes in the same run.
    if (content == Content::motion) {
        RunOptions unpaced = options;
        unpaced.paced = false;
        runs.push_back(runOurPipeline(unpaced));
    }
    if (arguments.baseline) {
        runs.push_back(runFfmpegBaseline(options));
        requireSameSettings(runs.front(), runs.back());
    }
    if (!drawer.isDrawing()) throw RunFailed("the drawer stopped");
    print(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + description(content) + ", " +
              std::to_string(options.encoderThreads) + " encoder threads",
          runs);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--draw") == 0) return ContentDrawer::runInChild(argc, argv);
    try {
        Arguments arguments = parse(argc, argv);
        printSettings(arguments);
        const std::string executable = ContentDrawer::thisProgram();
        for (FrameSize size : arguments.sizes) {
            testing::PrivateXServer server(testing::PrivateXServer::Kind::xvfb, size.width, size.height);
            for (Content content : {Content::motion, Content::still})
                compare(arguments, executable, server.displayName(), size, content);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_capture_encode: %s\n", error.what());
        return 1;
    }
    return 0;
}
