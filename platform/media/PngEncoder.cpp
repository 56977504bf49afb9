#include "platform/media/PngEncoder.hpp"

#include <png.h>

#include <csetjmp>

namespace quillmoor {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// libpng reports errors by longjmp; this runs with no C++ object alive between setjmp and the calls.
// `bgrx` rows are written as RGB: libpng swaps the order and drops the unused fourth byte itself.
bool writePng(std::vector<std::uint8_t>& out, const std::uint8_t* pixels, int width, int height, bool bgrx) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_compression_level(png, bgrx ? 1 : 2);
    // A screen of flat areas and text: the Sub filter alone keeps most of the gain at a fraction of the cost.
    if (bgrx) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, bgrx ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bgrx) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (int row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(pixels + std::size_t(row) * std::size_t(width) * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> PngEncoder::encodeRGBA(const std::vector<std::uint8_t>& rgba, int width,
                                                                int height) {
    if (width < 1 || height < 1 || rgba.size() != std::size_t(width) * std::size_t(height) * 4) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(rgba.size() / 2 + 128);
    if (!writePng(out, rgba.data(), width, height, false)) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> PngEncoder::encodeBGRX(const std::vector<std::uint8_t>& bgrx, int width,
                                                                int height) {
    if (width < 1 || height < 1 || bgrx.size() != std::size_t(width) * std::size_t(height) * 4) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(bgrx.size() / 4 + 128);
    if (!writePng(out, bgrx.data(), width, height, true)) return std::nullopt;
    return out;
}

} // namespace quillmoor
