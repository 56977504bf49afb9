#include "platform/media/EncoderInput.hpp"

#include <cstring>

namespace quillmoor {

namespace {

std::uint16_t sample(const std::uint8_t* row, int index) {
    std::uint16_t value;
    std::memcpy(&value, row + std::size_t(index) * 2, 2);
    return value;
}

void store(std::uint8_t* row, int index, std::uint16_t value) { std::memcpy(row + std::size_t(index) * 2, &value, 2); }

} // namespace

void EncoderInput::nv12ToPlanar420(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma,
                                   int chromaStride, int width, int height, std::uint8_t* y, int yStride,
                                   std::uint8_t* cb, int cbStride, std::uint8_t* cr, int crStride) {
    for (int row = 0; row < height; ++row)
        std::memcpy(y + std::size_t(row) * std::size_t(yStride), luma + std::size_t(row) * std::size_t(lumaStride),
                    std::size_t(width));
    int chromaWidth = (width + 1) / 2;
    for (int row = 0; row < (height + 1) / 2; ++row) {
        const std::uint8_t* pairs = chroma + std::size_t(row) * std::size_t(chromaStride);
        std::uint8_t* cbRow = cb + std::size_t(row) * std::size_t(cbStride);
        std::uint8_t* crRow = cr + std::size_t(row) * std::size_t(crStride);
        for (int x = 0; x < chromaWidth; ++x) {
            cbRow[x] = pairs[2 * x];
            crRow[x] = pairs[2 * x + 1];
        }
    }
}

void EncoderInput::p210ToPlanar422Low10(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma,
                                        int chromaStride, int width, int height, std::uint8_t* y, int yStride,
                                        std::uint8_t* cb, int cbStride, std::uint8_t* cr, int crStride) {
    int chromaWidth = (width + 1) / 2;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* lumaRow = luma + std::size_t(row) * std::size_t(lumaStride);
        std::uint8_t* yRow = y + std::size_t(row) * std::size_t(yStride);
        for (int x = 0; x < width; ++x) store(yRow, x, std::uint16_t(sample(lumaRow, x) >> 6));
        const std::uint8_t* chromaRow = chroma + std::size_t(row) * std::size_t(chromaStride);
        std::uint8_t* cbRow = cb + std::size_t(row) * std::size_t(cbStride);
        std::uint8_t* crRow = cr + std::size_t(row) * std::size_t(crStride);
        for (int x = 0; x < chromaWidth; ++x) {
            store(cbRow, x, std::uint16_t(sample(chromaRow, 2 * x) >> 6));
            store(crRow, x, std::uint16_t(sample(chromaRow, 2 * x + 1) >> 6));
        }
    }
}

void EncoderInput::p210ToPacked422(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma,
                                   int chromaStride, int width, int height, std::uint8_t* packed, int packedStride) {
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* lumaRow = luma + std::size_t(row) * std::size_t(lumaStride);
        const std::uint8_t* chromaRow = chroma + std::size_t(row) * std::size_t(chromaStride);
        std::uint8_t* out = packed + std::size_t(row) * std::size_t(packedStride);
        for (int x = 0; x < width; x += 2) {
            int pair = x / 2;
            store(out, 2 * x, sample(lumaRow, x));
            store(out, 2 * x + 1, sample(chromaRow, 2 * pair));
            store(out, 2 * x + 2, sample(lumaRow, x + 1 < width ? x + 1 : x));
            store(out, 2 * x + 3, sample(chromaRow, 2 * pair + 1));
        }
    }
}

} // namespace quillmoor
