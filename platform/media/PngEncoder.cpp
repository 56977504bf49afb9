#include "platform/media/PngEncoder.hpp"

#include "platform/runtime/ParallelFor.hpp"
#include "platform/runtime/WorkerPool.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>

namespace quillmoor {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// Screenshots are large and wanted at once: the rows are split into stripes deflated side by side on the
// shared worker pool, each a raw deflate stream ended on a byte boundary (a sync flush), so that their
// concatenation is one valid zlib stream; the checksum is combined from the stripes' own.
constexpr int maxStripes = 8;

struct Stripe {
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;
    std::size_t rawSize = 0;
    bool ok = false;
};

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    appendBigEndian(out, std::uint32_t(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + typeAt, uInt(out.size() - typeAt));
    appendBigEndian(out, std::uint32_t(crc));
}

// What each thread keeps between stripes: starting a zlib stream allocates and clears its window and hash
// tables, and the filtered rows need a buffer of their own.
struct StripeScratch {
    z_stream stream{};
    bool ready = false;
    std::vector<std::uint8_t> rows;

    ~StripeScratch() {
        if (ready) deflateEnd(&stream);
    }
    // A raw deflate stream at level 1, fresh for a new stripe.
    bool reset() {
        if (ready) return deflateReset(&stream) == Z_OK;
        ready = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready;
    }
};

thread_local StripeScratch scratch;

// One stripe's scanlines: each row's filter byte (Sub: every byte less the same byte of the pixel to its left,
// which flattens text and gradients), then RGB from BGRX.
void filterRows(const std::uint8_t* bgrx, int width, int first, int count, std::vector<std::uint8_t>& rows) {
    const std::size_t rowBytes = std::size_t(width) * 3 + 1;
    rows.resize(rowBytes * std::size_t(count));
    for (int row = 0; row < count; ++row) {
        const std::uint8_t* in = bgrx + std::size_t(first + row) * std::size_t(width) * 4;
        std::uint8_t* out = rows.data() + std::size_t(row) * rowBytes;
        *out++ = 1;
        std::uint8_t left[3] = {0, 0, 0};
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            const std::uint8_t rgb[3] = {in[2], in[1], in[0]};
            for (int c = 0; c < 3; ++c) {
                out[c] = std::uint8_t(rgb[c] - left[c]);
                left[c] = rgb[c];
            }
        }
    }
}

Stripe deflateStripe(const std::uint8_t* bgrx, int width, int first, int count, bool last) {
    Stripe stripe;
    std::vector<std::uint8_t>& raw = scratch.rows;
    filterRows(bgrx, width, first, count, raw);
    stripe.rawSize = raw.size();
    stripe.adler = adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size()));
    if (!scratch.reset()) return stripe;
    z_stream& stream = scratch.stream;
    stripe.deflated.resize(deflateBound(&stream, uLong(raw.size())) + 16);
    stream.next_in = raw.data();
    stream.avail_in = uInt(raw.size());
    stream.next_out = stripe.deflated.data();
    stream.avail_out = uInt(stripe.deflated.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    stripe.ok = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    stripe.deflated.resize(stripe.deflated.size() - stream.avail_out);
    return stripe;
}

// libpng reports errors by longjmp; this runs with no C++ object alive between setjmp and the calls.
bool writePng(std::vector<std::uint8_t>& out, const std::uint8_t* rgba, int width, int height) {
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
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(rgba + std::size_t(row) * std::size_t(width) * 4));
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
    if (!writePng(out, rgba.data(), width, height)) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> PngEncoder::encodeBGRX(const std::vector<std::uint8_t>& bgrx, int width,
                                                                int height) {
    if (width < 1 || height < 1 || bgrx.size() != std::size_t(width) * std::size_t(height) * 4) return std::nullopt;
    auto& pool = WorkerPool::shared();
    const int stripes = std::clamp(int(pool.threadCount()), 1, maxStripes);
    const int rowsPerStripe = (height + stripes - 1) / stripes;
    std::vector<Stripe> parts(std::size_t((height + rowsPerStripe - 1) / rowsPerStripe));
    parallelFor(pool, int(parts.size()), [&](int i) {
        const int first = i * rowsPerStripe;
        const int count = std::min(rowsPerStripe, height - first);
        const bool last = std::size_t(i) + 1 == parts.size();
        parts[std::size_t(i)] = deflateStripe(bgrx.data(), width, first, count, last);
    });

    uLong adler = adler32(0, nullptr, 0);
    std::vector<std::uint8_t> idat{0x78, 0x01};
    for (const auto& part : parts) {
        if (!part.ok) return std::nullopt;
        adler = adler32_combine(adler, part.adler, z_off_t(part.rawSize));
        idat.insert(idat.end(), part.deflated.begin(), part.deflated.end());
    }
    appendBigEndian(idat, std::uint32_t(adler));

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    appendBigEndian(header, std::uint32_t(width));
    appendBigEndian(header, std::uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive filtering, no interlace
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", idat);
    appendChunk(out, "IEND", {});
    return out;
}

} // namespace quillmoor
