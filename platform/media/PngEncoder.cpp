#include "platform/media/PngEncoder.hpp"

#include "platform/runtime/ParallelFor.hpp"
#include "platform/runtime/WorkerPool.hpp"

#include <isa-l/igzip_lib.h>
#include <libyuv/convert_from_argb.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>

namespace quillmoor {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// Screenshots are large and wanted at once: the rows are split into stripes deflated side by side on the
// shared worker pool, each a raw deflate stream ended on a byte boundary (a sync flush), so that their
// concatenation is one valid zlib stream; the checksum is combined from the stripes' own. The stripes go through
// ISA-L's deflate, which at its fastest level takes a sixth of zlib's level 1 processor time for screen content
// and about the same room.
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

// What each thread keeps between stripes: the compressor's state and its level-1 hash tables, and buffers for
// one row of RGB, the filtered rows and the compressed bytes.
struct StripeScratch {
    // On the heap: the compressor's state is 80 KB, which would otherwise be part of every thread's storage.
    std::unique_ptr<isal_zstream> state = std::make_unique<isal_zstream>();
    std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> deflated;

    // A raw deflate stream at the fastest level with hash tables, fresh for a new stripe.
    void reset(bool last) {
        isal_zstream& stream = *state;
        isal_deflate_init(&stream);
        stream.level = 1;
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = std::uint32_t(levelBuffer.size());
        stream.gzip_flag = IGZIP_DEFLATE;
        stream.end_of_stream = last ? 1 : 0;
        stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
    }
};

thread_local StripeScratch scratch;

// The Sub filter of one row of RGB: the first pixel as it is, then every byte less the same byte of the pixel
// to its left. The buffers never overlap, which lets the compiler vectorise the loop.
void subFilter(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict out, std::size_t bytes) {
    for (std::size_t i = 0; i < 3 && i < bytes; ++i) out[i] = rgb[i];
    for (std::size_t i = 3; i < bytes; ++i) out[i] = std::uint8_t(rgb[i] - rgb[i - 3]);
}

// One stripe's scanlines: each row's filter byte, then the row as RGB with the Sub filter (every byte less the
// same byte of the pixel to its left), which flattens text and gradients.
void filterRows(const std::uint8_t* bgrx, int width, int first, int count, std::vector<std::uint8_t>& rows) {
    const std::size_t rgbBytes = std::size_t(width) * 3;
    const std::size_t rowBytes = rgbBytes + 1;
    std::vector<std::uint8_t>& rgb = scratch.rgb;
    rgb.resize(rgbBytes);
    rows.resize(rowBytes * std::size_t(count));
    for (int row = 0; row < count; ++row) {
        const std::uint8_t* in = bgrx + std::size_t(first + row) * std::size_t(width) * 4;
        libyuv::ARGBToRAW(in, width * 4, rgb.data(), int(rgbBytes), width, 1);
        std::uint8_t* out = rows.data() + std::size_t(row) * rowBytes;
        out[0] = 1;
        subFilter(rgb.data(), out + 1, rgbBytes);
    }
}

// Deflates the rows into the scratch buffer until every byte is out and the stream is byte-aligned (a sync
// flush) or ended; the buffer grows when incompressible rows need more room than it has.
bool deflateRows(const std::vector<std::uint8_t>& raw, bool last, std::vector<std::uint8_t>& out) {
    scratch.reset(last);
    isal_zstream& stream = *scratch.state;
    std::vector<std::uint8_t>& buffer = scratch.deflated;
    buffer.resize(std::max(buffer.size(), raw.size() / 4 + 1024));
    stream.next_in = const_cast<std::uint8_t*>(raw.data());
    stream.avail_in = std::uint32_t(raw.size());
    stream.next_out = buffer.data();
    stream.avail_out = std::uint32_t(buffer.size());
    const int finished = last ? ZSTATE_END : ZSTATE_NEW_HDR;
    for (;;) {
        if (isal_deflate(&stream) != COMP_OK) return false;
        if (stream.avail_in == 0 && stream.internal_state.state == finished) break;
        if (stream.avail_out != 0) return false;
        const std::size_t written = buffer.size();
        buffer.resize(written * 2);
        stream.next_out = buffer.data() + written;
        stream.avail_out = std::uint32_t(buffer.size() - written);
    }
    out.assign(buffer.begin(), buffer.begin() + long(stream.total_out));
    return true;
}

Stripe deflateStripe(const std::uint8_t* bgrx, int width, int first, int count, bool last) {
    Stripe stripe;
    std::vector<std::uint8_t>& raw = scratch.rows;
    filterRows(bgrx, width, first, count, raw);
    stripe.rawSize = raw.size();
    stripe.adler = isal_adler32(1, raw.data(), raw.size());
    stripe.ok = deflateRows(raw, last, stripe.deflated);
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
