// What turning one captured BGRX frame into the encoder's format costs: NV12 by each of our kernels (scalar,
// SSE2, AVX2), the P210 path through libswscale and scaled NV12, beside libyuv's ARGB → NV12 (BT.601
// limited range: the same work with other weights) and a plain copy of the same bytes as the anchors. Every
// buffer is written once before timing, so no figure includes faulting its pages in.

#include "bench/BenchBuffers.hpp"
#include "platform/media/Bt709Nv12.hpp"
#include "platform/media/FrameConverter.hpp"

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace quillmoor;

struct Size {
    int width, height;
};
constexpr Size hd{1920, 1080};
constexpr Size uhd{3840, 2160};

std::vector<std::uint8_t> pattern(Size size) {
    std::vector<std::uint8_t> pixels(std::size_t(size.width) * std::size_t(size.height) * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7 + i / 4096);
    return pixels;
}

void BM_FrameCopyBaseline(benchmark::State& state, Size size) {
    const auto source = pattern(size);
    std::vector<std::uint8_t> copy(source.size());
    bench::prefault(copy);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FrameCopyBaseline, 1080p, hd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameCopyBaseline, 2160p, uhd)->Unit(benchmark::kMillisecond);

void BM_LibyuvNv12Baseline(benchmark::State& state, Size size) {
    const auto source = pattern(size);
    PixelBuffer frame(PixelFormat::nv12FullRange, size.width, size.height);
    bench::prefault(frame);
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    for (auto _ : state) {
        if (libyuv::ARGBToNV12(source.data(), size.width * 4, luma.data, luma.bytesPerRow, chroma.data,
                               chroma.bytesPerRow, size.width, size.height) != 0)
            return state.SkipWithError("libyuv refused the conversion");
        benchmark::DoNotOptimize(luma.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LibyuvNv12Baseline, 1080p, hd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibyuvNv12Baseline, 2160p, uhd)->Unit(benchmark::kMillisecond);

void BM_Nv12Kernel(benchmark::State& state, Nv12Kernel kernel, Size size) {
    const auto& kernels = supportedNv12Kernels();
    if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end())
        return state.SkipWithError("this processor lacks the kernel");
    const auto source = pattern(size);
    PixelBuffer frame(PixelFormat::nv12FullRange, size.width, size.height);
    bench::prefault(frame);
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    for (auto _ : state) {
        bgrxToNv12Bt709(kernel, source.data(), size.width * 4, size.width, size.height, luma.data, luma.bytesPerRow,
                        chroma.data, chroma.bytesPerRow);
        benchmark::DoNotOptimize(luma.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Nv12Kernel, scalar_1080p, Nv12Kernel::scalar, hd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Nv12Kernel, sse2_1080p, Nv12Kernel::sse2, hd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Nv12Kernel, avx2_1080p, Nv12Kernel::avx2, hd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Nv12Kernel, scalar_2160p, Nv12Kernel::scalar, uhd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Nv12Kernel, avx2_2160p, Nv12Kernel::avx2, uhd)->Unit(benchmark::kMillisecond);

void BM_Convert(benchmark::State& state, std::uint32_t format, int outWidth, int outHeight) {
    const auto source = pattern(hd);
    FrameConverter converter(hd.width, hd.height, format, outWidth, outHeight);
    PixelBuffer frame(format, outWidth, outHeight);
    bench::prefault(frame);
    for (auto _ : state) {
        converter.convert(source.data(), hd.width * 4, frame);
        benchmark::DoNotOptimize(frame.plane(0).data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Convert, nv12_1080p, PixelFormat::nv12FullRange, hd.width, hd.height)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, p210_1080p, PixelFormat::p210FullRange, hd.width, hd.height)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, nv12_to_720p, PixelFormat::nv12FullRange, 1280, 720)->Unit(benchmark::kMillisecond);

} // namespace
