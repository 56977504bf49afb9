#include "platform/media/FrameConverter.hpp"
#include "platform/media/PixelBufferPool.hpp"
#include "platform/media/PngEncoder.hpp"
#include "testing/PngDecode.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

struct Rgb {
    int r, g, b;
};

// The reference full-range BT.709 values in 0...1 for Y and -0.5...0.5 for Cb and Cr.
struct YuvReal {
    double y, cb, cr;
};

YuvReal bt709(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {y, (b - y) / 1.8556, (r - y) / 1.5748};
}

std::vector<std::uint8_t> solidBgrx(int width, int height, int stride, Rgb c) {
    std::vector<std::uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.data() + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4;
            p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r), p[3] = 0;
        }
    return pixels;
}

const Rgb colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128},
                       {30, 144, 255}, {250, 128, 114}};

struct Geometry {
    int sourceWidth, sourceHeight, width, height;
};
// Same size, odd sizes (the last chroma column and row stand alone), down- and up-scaling.
const Geometry geometries[] = {{64, 32, 64, 32}, {33, 17, 33, 17}, {200, 100, 64, 48}, {40, 30, 80, 62}};

void expectNv12Solid(const PixelBuffer& frame, Rgb c) {
    const YuvReal want = bt709(c);
    const double y8 = std::round(want.y * 255), cb8 = std::clamp(std::round(128 + want.cb * 255), 0.0, 255.0),
                 cr8 = std::clamp(std::round(128 + want.cr * 255), 0.0, 255.0);
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            ASSERT_NEAR(luma.data[y * luma.bytesPerRow + x], y8, 1) << x << "," << y;
    for (int y = 0; y < (frame.height() + 1) / 2; ++y)
        for (int x = 0; x < (frame.width() + 1) / 2; ++x) {
            ASSERT_NEAR(chroma.data[y * chroma.bytesPerRow + 2 * x], cb8, 1) << x << "," << y;
            ASSERT_NEAR(chroma.data[y * chroma.bytesPerRow + 2 * x + 1], cr8, 1) << x << "," << y;
        }
}

void expectP210Solid(const PixelBuffer& frame, Rgb c) {
    const YuvReal want = bt709(c);
    const double y10 = want.y * 1023, cb10 = std::clamp(512 + want.cb * 1023, 0.0, 1023.0),
                 cr10 = std::clamp(512 + want.cr * 1023, 0.0, 1023.0);
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    auto sample = [](const PixelBuffer::Plane& plane, int x, int y) {
        std::uint16_t value;
        std::memcpy(&value, plane.data + y * plane.bytesPerRow + 2 * x, 2);
        EXPECT_EQ(value & 0x3F, 0) << "10 bits belong in the upper bits";
        return value >> 6;
    };
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) ASSERT_NEAR(sample(luma, x, y), y10, 4) << x << "," << y;
        for (int x = 0; x < (frame.width() + 1) / 2; ++x) {
            ASSERT_NEAR(sample(chroma, 2 * x, y), cb10, 4) << x << "," << y;
            ASSERT_NEAR(sample(chroma, 2 * x + 1, y), cr10, 4) << x << "," << y;
        }
    }
}

TEST(FrameConverter, SolidColoursGiveFullRangeBt709InBothFormatsAtEverySize) {
    for (const Geometry& g : geometries) {
        for (std::uint32_t format : {PixelFormat::nv12FullRange, PixelFormat::p210FullRange}) {
            // libswscale averages an odd width's last chroma sample with black; encoders refuse odd widths anyway.
            if (format == PixelFormat::p210FullRange && g.width % 2) continue;
            FrameConverter converter(g.sourceWidth, g.sourceHeight, format, g.width, g.height);
            PixelBuffer frame(format, g.width, g.height);
            for (const Rgb& c : colours) {
                SCOPED_TRACE(::testing::Message() << g.sourceWidth << "x" << g.sourceHeight << " -> " << g.width << "x"
                                                << g.height << " format " << std::hex << format << std::dec
                                                << " colour " << c.r << "," << c.g << "," << c.b);
                // A padded stride: the converter must honour it rather than assume packed rows.
                const int stride = g.sourceWidth * 4 + 12;
                auto source = solidBgrx(g.sourceWidth, g.sourceHeight, stride, c);
                converter.convert(source.data(), stride, frame);
                if (format == PixelFormat::nv12FullRange)
                    expectNv12Solid(frame, c);
                else
                    expectP210Solid(frame, c);
            }
        }
    }
}

TEST(FrameConverter, ChromaIsTheAverageOfEachTwoByTwoBlock) {
    // Left column red, right column blue: each chroma sample sees both and must sit between them.
    FrameConverter converter(2, 2, PixelFormat::nv12FullRange, 2, 2);
    const std::uint8_t source[16] = {0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    PixelBuffer frame(PixelFormat::nv12FullRange, 2, 2);
    converter.convert(source, 8, frame);
    const YuvReal red = bt709({255, 0, 0}), blue = bt709({0, 0, 255});
    EXPECT_NEAR(frame.plane(1).data[0], 128 + (red.cb + blue.cb) / 2 * 255, 1);
    EXPECT_NEAR(frame.plane(1).data[1], 128 + (red.cr + blue.cr) / 2 * 255, 1);
    EXPECT_NEAR(frame.plane(0).data[0], std::round(red.y * 255), 1);
    EXPECT_NEAR(frame.plane(0).data[1], std::round(blue.y * 255), 1);
}

TEST(FrameConverter, RefusesWhatItCannotConvert) {
    EXPECT_THROW(FrameConverter(0, 10, PixelFormat::nv12FullRange, 10, 10), std::invalid_argument);
    EXPECT_THROW(FrameConverter(10, 10, PixelFormat::nv12FullRange, 10, -1), std::invalid_argument);
    EXPECT_THROW(FrameConverter(10, 10, PixelFormat::bgrx, 10, 10), std::invalid_argument);
    FrameConverter converter(10, 10, PixelFormat::nv12FullRange, 10, 10);
    PixelBuffer wrongSize(PixelFormat::nv12FullRange, 12, 10);
    std::vector<std::uint8_t> source(400);
    EXPECT_THROW(converter.convert(source.data(), 40, wrongSize), std::invalid_argument);
    PixelBuffer right(PixelFormat::nv12FullRange, 10, 10);
    EXPECT_THROW(converter.convert(source.data(), 36, right), std::invalid_argument);
}

TEST(PixelBuffer, PlanesFollowTheFormatsLayout) {
    struct Case {
        std::uint32_t format;
        int width, height, planes, minRow0, rows0, minRow1, rows1;
    };
    const Case cases[] = {
        {PixelFormat::bgrx, 3, 5, 1, 12, 5, 0, 0},
        {PixelFormat::nv12FullRange, 5, 3, 2, 5, 3, 6, 2},
        {PixelFormat::p210FullRange, 5, 3, 2, 10, 3, 12, 3},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer(c.format, c.width, c.height);
        ASSERT_EQ(buffer.planeCount(), c.planes);
        EXPECT_GE(buffer.plane(0).bytesPerRow, c.minRow0);
        EXPECT_EQ(buffer.plane(0).height, c.rows0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.plane(0).data) % 64, 0u);
        if (c.planes == 2) {
            EXPECT_GE(buffer.plane(1).bytesPerRow, c.minRow1);
            EXPECT_EQ(buffer.plane(1).height, c.rows1);
            EXPECT_GE(buffer.plane(1).data, buffer.plane(0).data + buffer.plane(0).bytesPerRow * c.rows0);
        }
    }
    EXPECT_THROW(PixelBuffer(0x12345678, 4, 4), std::invalid_argument);
    EXPECT_THROW(PixelBuffer(PixelFormat::bgrx, 0, 4), std::invalid_argument);
    EXPECT_THROW(PixelBuffer(PixelFormat::bgrx, 4, PixelBuffer::maximumDimension + 1), std::invalid_argument);
}

TEST(PixelBufferPool, HandsOutAtMostCapacityAndRecyclesReturnedFrames) {
    auto pool = PixelBufferPool::create(PixelFormat::nv12FullRange, 16, 8, 2);
    auto first = pool->take();
    auto second = pool->take();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pool->take(), nullptr) << "every frame is held downstream";
    EXPECT_EQ(pool->inUse(), 2);
    PixelBuffer* recycled = first.get();
    first.reset();
    auto third = pool->take();
    EXPECT_EQ(third.get(), recycled) << "a returned frame is used again, not reallocated";
    EXPECT_EQ(third->width(), 16);
    EXPECT_EQ(third->pixelFormat(), PixelFormat::nv12FullRange);
}

TEST(PixelBufferPool, FramesMayOutliveThePool) {
    auto pool = PixelBufferPool::create(PixelFormat::bgrx, 4, 4, 1);
    auto frame = pool->take();
    pool.reset();
    frame->plane(0).data[0] = 1;
    frame.reset(); // returns to a state the frame itself kept alive; sanitizers catch a use after free
}

TEST(PixelBufferPool, BadArgumentsFailWithTheStatus) {
    struct Case {
        std::uint32_t format;
        int width, height, capacity;
    };
    for (const Case& c : {Case{0x41414141, 4, 4, 6}, Case{PixelFormat::bgrx, 0, 4, 6},
                          Case{PixelFormat::bgrx, 4, 4, 0}, Case{PixelFormat::bgrx, 4, 99999, 6}}) {
        try {
            PixelBufferPool::create(c.format, c.width, c.height, c.capacity);
            ADD_FAILURE() << "accepted " << c.width << "x" << c.height << " capacity " << c.capacity;
        } catch (const PixelBufferPoolError& error) {
            EXPECT_STREQ(error.what(), "frame pool create failed: -22");
            EXPECT_EQ(error.status(), -22);
        }
    }
}

using testing::decodePng;

TEST(PngEncoder, RoundTripsStraightRgbaAndRefusesBadInput) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 3 * 2; ++i)
        for (std::uint8_t v : {std::uint8_t(i * 40), std::uint8_t(255 - i), std::uint8_t(7 * i), std::uint8_t(i * 50)})
            rgba.push_back(v);
    auto png = PngEncoder::encodeRGBA(rgba, 3, 2);
    ASSERT_TRUE(png);
    int width = 0, height = 0;
    EXPECT_EQ(decodePng(*png, width, height), rgba);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_FALSE(PngEncoder::encodeRGBA({}, 0, 0));
    EXPECT_FALSE(PngEncoder::encodeRGBA(rgba, 3, 3));
}

// The IDAT chunks' data, joined: one zlib stream, which zlib itself must take whole with its checksum.
bool idatInflatesWithItsChecksum(const std::vector<std::uint8_t>& png, std::size_t rawSize) {
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                   std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) == "IDAT")
            idat.insert(idat.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + length));
        at += 12 + length;
    }
    std::vector<std::uint8_t> raw(rawSize + 1);
    uLongf rawLength = uLongf(raw.size());
    return uncompress(raw.data(), &rawLength, idat.data(), uLong(idat.size())) == Z_OK && rawLength == rawSize;
}

TEST(PngEncoder, BgrxImagesOfAnySizeDecodeToTheirPixels) {
    // Sizes around the stripe split: one row, fewer rows than threads, rows that do not divide evenly; and noise
    // that does not compress, so that a stripe's output outgrows its first guess.
    const struct {
        int width, height;
        bool noise;
    } cases[] = {{1, 1, false}, {5, 1, false}, {7, 3, false}, {33, 17, false}, {640, 401, false}, {300, 200, true}};
    std::mt19937 random(11);
    for (const auto& size : cases) {
        std::vector<std::uint8_t> bgrx;
        std::vector<std::uint8_t> want;
        for (int i = 0; i < size.width * size.height; ++i) {
            std::uint8_t b = std::uint8_t(i * 13), g = std::uint8_t(i / 7), r = std::uint8_t(255 - i % 251);
            if (size.noise) b = std::uint8_t(random()), g = std::uint8_t(random()), r = std::uint8_t(random());
            bgrx.insert(bgrx.end(), {b, g, r, 0x5A});
            want.insert(want.end(), {r, g, b, 255});
        }
        const auto png = PngEncoder::encodeBGRX(bgrx, size.width, size.height);
        ASSERT_TRUE(png) << size.width << "x" << size.height;
        int width = 0, height = 0;
        EXPECT_EQ(decodePng(*png, width, height), want) << size.width << "x" << size.height;
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        EXPECT_TRUE(idatInflatesWithItsChecksum(*png, std::size_t(size.height) * (std::size_t(size.width) * 3 + 1)))
            << size.width << "x" << size.height;
    }
    EXPECT_FALSE(PngEncoder::encodeBGRX({}, 0, 0));
    EXPECT_FALSE(PngEncoder::encodeBGRX(std::vector<std::uint8_t>(16), 2, 3));
}

} // namespace
} // namespace quillmoor
