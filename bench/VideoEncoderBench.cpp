// The video encoder alone on synthetic frames: how long one 1080p frame takes from `encode` until it is back
// (the latency a viewer sees at pipeline depth 1), and how much CPU it costs, by encoder thread budget.
#include "core/encode/VideoEncoder.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace quillmoor {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 60;
constexpr int scrollStep = 4;

/// A page of text-like detail twice the screen's height; frame n shows it scrolled by n × 4 rows, like a
/// document being scrolled.
std::vector<std::shared_ptr<const PixelBuffer>> scrollingFrames() {
    std::vector<std::uint8_t> page(std::size_t(width) * 2 * height, 238);
    std::mt19937 random(11);
    for (int top = 8; top + 11 < 2 * height; top += 18)
        for (int x = 40; x < width - 40; ++x)
            for (int y = top; y < top + 11; ++y)
                if ((x / 8) % 6 != 5 && random() % 5 < 2) page[std::size_t(y) * width + std::size_t(x)] = 34;
    std::vector<std::shared_ptr<const PixelBuffer>> frames;
    for (int i = 0; i < frameCount; ++i) {
        auto frame = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, width, height);
        const auto& luma = frame->plane(0);
        for (int y = 0; y < height; ++y)
            std::memcpy(luma.data + std::ptrdiff_t(y) * luma.bytesPerRow,
                        page.data() + std::size_t(y + i * scrollStep) * width, width);
        const auto& chroma = frame->plane(1);
        std::memset(chroma.data, 128, std::size_t(chroma.bytesPerRow) * std::size_t(chroma.height));
        frames.push_back(std::move(frame));
    }
    return frames;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void EncodeOneFrameAndWait(benchmark::State& state) {
    static const auto frames = scrollingFrames();
    auto factory = std::make_shared<FfmpegEncoderFactory>(FfmpegEncoderFactory::Options{int(state.range(0))});
    auto encoder = VideoEncoder::create(
        EncoderConfig(width, height, 60, 40'000'000, VideoCodec::h264, Chroma::yuv420, 1, 32), factory);
    std::mutex lock;
    std::condition_variable back;
    std::int64_t returned = 0, bytes = 0;
    encoder->setOnFrame([&](EncodedFrame frame) {
        {
            std::lock_guard guard(lock);
            ++returned;
            bytes += std::int64_t(frame.data.size());
        }
        back.notify_all();
    });
    std::int64_t submitted = 0;
    double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        if (!encoder->encode(frames[std::size_t(submitted % frameCount)], MediaTime::make(submitted, 60), false)) {
            encoder->finish();
            return state.SkipWithError("the encoder refused a frame");
        }
        ++submitted;
        std::unique_lock guard(lock);
        // Far above a frame's time on any machine: only a lost frame gets there.
        if (!back.wait_for(guard, std::chrono::seconds(60), [&] { return returned == submitted; })) {
            guard.unlock();
            encoder->finish();
            return state.SkipWithError("a frame did not come back from the encoder");
        }
    }
    double cpu = processCpuSeconds() - cpuBefore;
    encoder->finish();
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / double(submitted);
    state.counters["Mbit_at_60fps"] = double(bytes) * 8 * 60 / double(submitted) / 1e6;
}

BENCHMARK(EncodeOneFrameAndWait)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillmoor
