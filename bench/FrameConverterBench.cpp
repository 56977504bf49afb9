// What turning one captured 1080p BGRX frame into the encoder's format costs: the NV12 integer path, the
// P210 path through libswscale, and scaled NV12, beside a plain copy of the same bytes as the baseline.

#include "platform/media/FrameConverter.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace quillmoor;

constexpr int width = 1920;
constexpr int height = 1080;

std::vector<std::uint8_t> pattern() {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7 + i / 4096);
    return pixels;
}

void BM_FrameCopyBaseline(benchmark::State& state) {
    const auto source = pattern();
    std::vector<std::uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameCopyBaseline)->Unit(benchmark::kMillisecond);

void BM_Convert(benchmark::State& state, std::uint32_t format, int outWidth, int outHeight) {
    const auto source = pattern();
    FrameConverter converter(width, height, format, outWidth, outHeight);
    PixelBuffer frame(format, outWidth, outHeight);
    for (auto _ : state) {
        converter.convert(source.data(), width * 4, frame);
        benchmark::DoNotOptimize(frame.plane(0).data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Convert, nv12_1080p, PixelFormat::nv12FullRange, width, height)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, p210_1080p, PixelFormat::p210FullRange, width, height)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, nv12_to_720p, PixelFormat::nv12FullRange, 1280, 720)->Unit(benchmark::kMillisecond);

} // namespace
