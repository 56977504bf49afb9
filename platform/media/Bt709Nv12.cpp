#include "platform/media/Bt709Nv12.hpp"

#include <algorithm>

namespace quillmoor {

namespace {

// BT.709 luma weights and colour-difference scales in 16-bit fixed point; each row of weights sums exactly to
// 65536 (luma) or 0 (chroma), so grey stays grey with no bias.
constexpr int yR = 13933, yG = 46871, yB = 65536 - yR - yG;
constexpr int cbR = -7509, cbG = -25259, cbB = 32768;
constexpr int crR = 32768, crG = -29763, crB = -3005;
static_assert(cbR + cbG + cbB == 0 && crR + crG + crB == 0);

inline std::uint8_t clampByte(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

void lumaRow(const std::uint8_t* __restrict bgrx, std::uint8_t* __restrict luma, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = bgrx + 4 * x;
        luma[x] = std::uint8_t((yB * p[0] + yG * p[1] + yR * p[2] + 32768) >> 16);
    }
}

// Averages a 2×2 block (4 samples) and keeps two extra bits: the sums feed the chroma weights directly.
void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
               std::uint8_t* __restrict chroma, int width) {
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* b = bottom + 8 * x;
        const int blue = a[0] + a[4] + b[0] + b[4];
        const int green = a[1] + a[5] + b[1] + b[5];
        const int red = a[2] + a[6] + b[2] + b[6];
        chroma[2 * x] = clampByte((cbR * red + cbG * green + cbB * blue + (128 << 18) + (1 << 17)) >> 18);
        chroma[2 * x + 1] = clampByte((crR * red + crG * green + crB * blue + (128 << 18) + (1 << 17)) >> 18);
    }
    if (width % 2) {
        const std::uint8_t* a = top + 4 * (width - 1);
        const std::uint8_t* b = bottom + 4 * (width - 1);
        const int blue = 2 * (a[0] + b[0]), green = 2 * (a[1] + b[1]), red = 2 * (a[2] + b[2]);
        chroma[2 * pairs] = clampByte((cbR * red + cbG * green + cbB * blue + (128 << 18) + (1 << 17)) >> 18);
        chroma[2 * pairs + 1] = clampByte((crR * red + crG * green + crB * blue + (128 << 18) + (1 << 17)) >> 18);
    }
}

} // namespace

void bgrxToNv12Bt709(const std::uint8_t* source, int sourceBytesPerRow, int width, int height, std::uint8_t* luma,
                     int lumaBytesPerRow, std::uint8_t* chroma, int chromaBytesPerRow) {
    for (int y = 0; y < height; ++y) lumaRow(source + std::ptrdiff_t(y) * sourceBytesPerRow, luma + std::ptrdiff_t(y) * lumaBytesPerRow, width);
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* top = source + std::ptrdiff_t(y) * sourceBytesPerRow;
        const std::uint8_t* bottom = y + 1 < height ? top + sourceBytesPerRow : top;
        chromaRow(top, bottom, chroma + std::ptrdiff_t(y / 2) * chromaBytesPerRow, width);
    }
}

} // namespace quillmoor
