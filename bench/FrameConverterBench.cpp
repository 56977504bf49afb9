// What turning one captured BGRX frame into the encoder's format costs: NV12 by each of our kernels (scalar,
// SSE2, AVX2), the P210 path through libswscale and scaled NV12, beside libyuv's ARGB → NV12 (BT.601
// limited range: the same work with other weights) and a plain copy of the same bytes as the anchors. Every
// buffer is written once before timing, so no figure includes faulting its pages in.

#include "bench/BenchBuffers.hpp"
#include "platform/media/Bt709Nv12.hpp"
#include "platform/media/FrameConverter.hpp"

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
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

/// Converts one frame into `frame`; false when the converter refused.
using Nv12Conversion = std::function<bool(const std::uint8_t* source, Size size, const PixelBuffer& frame)>;

void BM_Nv12(benchmark::State& state, Size size, const Nv12Conversion& convert) {
    const auto source = pattern(size);
    PixelBuffer frame(PixelFormat::nv12FullRange, size.width, size.height);
    bench::prefault(frame);
    for (auto _ : state) {
        if (!convert(source.data(), size, frame)) return state.SkipWithError("the converter refused the frame");
        benchmark::DoNotOptimize(frame.plane(0).data);
    }
    state.SetItemsProcessed(state.iterations());
}

bool libyuvNv12(const std::uint8_t* source, Size size, const PixelBuffer& frame) {
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    return libyuv::ARGBToNV12(source, size.width * 4, luma.data, luma.bytesPerRow, chroma.data, chroma.bytesPerRow,
                              size.width, size.height) == 0;
}

Nv12Conversion ourNv12(Nv12Kernel kernel) {
    return [kernel](const std::uint8_t* source, Size size, const PixelBuffer& frame) {
        const auto& luma = frame.plane(0);
        const auto& chroma = frame.plane(1);
        bgrxToNv12Bt709(kernel, source, size.width * 4, size.width, size.height, luma.data, luma.bytesPerRow,
                        chroma.data, chroma.bytesPerRow);
        return true;
    };
}

// libyuv as the anchor, then each kernel this processor runs, at each size.
const bool nv12Registered = [] {
    for (auto [size, label] : {std::pair{hd, "1080p"}, std::pair{uhd, "2160p"}}) {
        benchmark::RegisterBenchmark((std::string("BM_LibyuvNv12Baseline/") + label).c_str(), BM_Nv12, size,
                                     Nv12Conversion(libyuvNv12))
            ->Unit(benchmark::kMillisecond);
        for (Nv12Kernel kernel : supportedNv12Kernels())
            benchmark::RegisterBenchmark((std::string("BM_Nv12Kernel/") + name(kernel) + "_" + label).c_str(),
                                         BM_Nv12, size, ourNv12(kernel))
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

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
