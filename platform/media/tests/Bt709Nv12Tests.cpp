#include "platform/media/Bt709Nv12.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quillmoor {
namespace {

struct Nv12 {
    std::vector<std::uint8_t> luma, chroma;
};

Nv12 convert(Nv12Kernel kernel, const std::vector<std::uint8_t>& source, int stride, int width, int height) {
    // Padded destination rows, filled with a marker, show any write past a row's end.
    const int lumaStride = width + 5, chromaStride = 2 * ((width + 1) / 2) + 7;
    Nv12 out{std::vector<std::uint8_t>(std::size_t(lumaStride) * std::size_t(height), 0xA5),
             std::vector<std::uint8_t>(std::size_t(chromaStride) * std::size_t((height + 1) / 2), 0xA5)};
    bgrxToNv12Bt709(kernel, source.data(), stride, width, height, out.luma.data(), lumaStride, out.chroma.data(),
                    chromaStride);
    return out;
}

// The index of the first byte that differs, or -1: the planes are too long to print whole.
long firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    const auto at = std::mismatch(a.begin(), a.end(), b.begin()).first;
    return at == a.end() ? -1 : long(at - a.begin());
}

// Every vector kernel must give the scalar code's bytes exactly: on noise (every byte value, the pad byte
// included, which must be ignored), on saturated colours (chroma clamps at 0 and 255) and on widths around
// each vector step, where the scalar code finishes the row.
TEST(Bt709Nv12, EveryKernelGivesTheScalarBytes) {
    const auto& kernels = supportedNv12Kernels();
    ASSERT_EQ(kernels.front(), Nv12Kernel::scalar);
    struct Case {
        int width, height;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {15, 3}, {16, 2}, {17, 5}, {31, 4}, {32, 2}, {33, 3}, {47, 7},
                          {64, 6}, {65, 1}, {100, 9}, {255, 4}, {1920, 4}};
    std::mt19937 random(23);
    const std::uint32_t saturated[] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF, 0xFF000000, 0x00FF00FF};
    for (const Case& c : cases) {
        for (bool noise : {true, false}) {
            const int stride = c.width * 4 + 12;
            std::vector<std::uint8_t> source(std::size_t(stride) * std::size_t(c.height));
            for (std::size_t i = 0; i < source.size(); ++i) {
                const std::uint32_t colour = saturated[(i / 4 + i / std::size_t(stride)) % std::size(saturated)];
                source[i] = noise ? std::uint8_t(random()) : std::uint8_t(colour >> (8 * (i % 4)));
            }
            const Nv12 want = convert(Nv12Kernel::scalar, source, stride, c.width, c.height);
            for (Nv12Kernel kernel : kernels) {
                SCOPED_TRACE(std::string(name(kernel)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             (noise ? " noise" : " saturated"));
                const Nv12 got = convert(kernel, source, stride, c.width, c.height);
                EXPECT_EQ(firstDifference(got.luma, want.luma), -1);
                EXPECT_EQ(firstDifference(got.chroma, want.chroma), -1);
            }
        }
    }
}

} // namespace
} // namespace quillmoor
