#include "platform/media/Bt709Nv12.hpp"

#include "platform/media/Bt709Nv12Vector.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace quillmoor {

namespace {

using namespace bt709;

inline std::uint8_t clampByte(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

int scalarLumaRow(const std::uint8_t* __restrict bgrx, std::uint8_t* __restrict luma, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = bgrx + 4 * x;
        luma[x] = std::uint8_t((yB * p[0] + yG * p[1] + yR * p[2] + 32768) >> 16);
    }
    return width;
}

std::uint8_t chromaSample(int blue, int green, int red, int r, int g, int b) {
    return clampByte((r * red + g * green + b * blue + chromaBias) >> chromaShift);
}

// Averages a 2×2 block (4 samples) and keeps two extra bits: the sums feed the chroma weights directly.
int scalarChromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                    std::uint8_t* __restrict chroma, int width) {
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* b = bottom + 8 * x;
        const int blue = a[0] + a[4] + b[0] + b[4];
        const int green = a[1] + a[5] + b[1] + b[5];
        const int red = a[2] + a[6] + b[2] + b[6];
        chroma[2 * x] = chromaSample(blue, green, red, cbR, cbG, cbB);
        chroma[2 * x + 1] = chromaSample(blue, green, red, crR, crG, crB);
    }
    if (width % 2) {
        const std::uint8_t* a = top + 4 * (width - 1);
        const std::uint8_t* b = bottom + 4 * (width - 1);
        const int blue = 2 * (a[0] + b[0]), green = 2 * (a[1] + b[1]), red = 2 * (a[2] + b[2]);
        chroma[2 * pairs] = chromaSample(blue, green, red, cbR, cbG, cbB);
        chroma[2 * pairs + 1] = chromaSample(blue, green, red, crR, crG, crB);
    }
    return width;
}

struct RowKernels {
    int (*luma)(const std::uint8_t*, std::uint8_t*, int);
    int (*chroma)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
};

RowKernels rowKernels(Nv12Kernel kernel) {
    switch (kernel) {
    case Nv12Kernel::scalar: return {scalarLumaRow, scalarChromaRow};
#if defined(__x86_64__)
    case Nv12Kernel::sse2: return {lumaRowSse2, chromaRowSse2};
    case Nv12Kernel::avx2: return {lumaRowAvx2, chromaRowAvx2};
#else
    default: break;
#endif
    }
    throw std::invalid_argument("this processor has no such conversion kernel");
}

std::vector<Nv12Kernel> detectKernels() {
    std::vector<Nv12Kernel> kernels{Nv12Kernel::scalar};
#if defined(__x86_64__)
    kernels.push_back(Nv12Kernel::sse2);
    if (__builtin_cpu_supports("avx2")) kernels.push_back(Nv12Kernel::avx2);
#endif
    return kernels;
}

// A vector row covers what it can; the scalar row finishes from there (an even column, so chroma pairs stay
// whole).
void lumaRow(const RowKernels& kernels, const std::uint8_t* bgrx, std::uint8_t* luma, int width) {
    const int done = kernels.luma(bgrx, luma, width);
    scalarLumaRow(bgrx + 4 * std::ptrdiff_t(done), luma + done, width - done);
}

void chromaRow(const RowKernels& kernels, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* chroma,
               int width) {
    const int done = kernels.chroma(top, bottom, chroma, width);
    scalarChromaRow(top + 4 * std::ptrdiff_t(done), bottom + 4 * std::ptrdiff_t(done), chroma + done, width - done);
}

} // namespace

const char* name(Nv12Kernel kernel) {
    switch (kernel) {
    case Nv12Kernel::scalar: return "scalar";
    case Nv12Kernel::sse2: return "sse2";
    case Nv12Kernel::avx2: return "avx2";
    }
    return "?";
}

const std::vector<Nv12Kernel>& supportedNv12Kernels() {
    static const std::vector<Nv12Kernel> kernels = detectKernels();
    return kernels;
}

void bgrxToNv12Bt709(const std::uint8_t* source, int sourceBytesPerRow, int width, int height, std::uint8_t* luma,
                     int lumaBytesPerRow, std::uint8_t* chroma, int chromaBytesPerRow) {
    bgrxToNv12Bt709(supportedNv12Kernels().back(), source, sourceBytesPerRow, width, height, luma, lumaBytesPerRow,
                    chroma, chromaBytesPerRow);
}

// Row pairs in one pass: both rows are still in the cache when their chroma is formed.
void bgrxToNv12Bt709(Nv12Kernel kernel, const std::uint8_t* source, int sourceBytesPerRow, int width, int height,
                     std::uint8_t* luma, int lumaBytesPerRow, std::uint8_t* chroma, int chromaBytesPerRow) {
    const RowKernels kernels = rowKernels(kernel);
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* top = source + std::ptrdiff_t(y) * sourceBytesPerRow;
        const std::uint8_t* bottom = y + 1 < height ? top + sourceBytesPerRow : top;
        lumaRow(kernels, top, luma + std::ptrdiff_t(y) * lumaBytesPerRow, width);
        if (y + 1 < height) lumaRow(kernels, bottom, luma + std::ptrdiff_t(y + 1) * lumaBytesPerRow, width);
        chromaRow(kernels, top, bottom, chroma + std::ptrdiff_t(y / 2) * chromaBytesPerRow, width);
    }
}

} // namespace quillmoor
