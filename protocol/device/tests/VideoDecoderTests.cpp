// The device's video decoder on FFmpeg's real decoders, fed streams encoded here: by stock encoders at their
// defaults (with B-frames) and by this project's own encoder.

#include "EncodedFixture.hpp"

#include "core/encode/VideoEncoder.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"
#include "platform/media/ParameterSetRecord.hpp"
#include "protocol/device/LocalDecoder.hpp"
#include "protocol/device/SampleBufferFactory.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <atomic>
#include <cstring>
#include <future>
#include <variant>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

/// Every picture and failure a decoder reports, in the order they came.
class Outputs {
public:
    struct Picture {
        int width, height, bitDepth;
        std::string pixelFormat;
        std::int64_t pts;
        std::shared_ptr<const DecodedImage> image;
    };

    void attach(VideoDecoder& decoder) {
        decoder.setOnDecoded([this](std::shared_ptr<const DecodedImage> image, MediaTime pts, double) {
            add(image, pts);
        });
        decoder.setOnError([this](const DecoderError& error) { outputs_.add(std::string(error.what())); });
    }
    void add(const std::shared_ptr<const DecodedImage>& image, MediaTime pts) {
        outputs_.add(Picture{image->width(), image->height(), image->bitDepth(), std::string(image->pixelFormatName()),
                             pts.value, image});
    }
    [[nodiscard]] bool waitFor(std::size_t count) { return outputs_.waitForCount(count, 60s); }
    std::vector<Picture> pictures() const { return only<Picture>(); }
    std::vector<std::string> errors() const { return only<std::string>(); }

private:
    template <class Kind>
    std::vector<Kind> only() const {
        std::vector<Kind> found;
        for (const auto& output : outputs_.all())
            if (const auto* item = std::get_if<Kind>(&output)) found.push_back(*item);
        return found;
    }

    testing::Recorder<std::variant<Picture, std::string>> outputs_;
};

void decodeAll(VideoDecoder& decoder, const testing::EncodedFixture& fixture, std::size_t from = 0,
               std::size_t to = SIZE_MAX) {
    for (std::size_t i = from; i < std::min(to, fixture.frames.size()); ++i)
        decoder.decode(fixture.frames[i], MediaTime::make(fixture.pts[i], 30));
}

const testing::EncodedFixture& h264Fixture() {
    static const auto fixture = testing::encodeFixture("libx264", "yuv420p", 160, 96, 24);
    return fixture;
}

struct FixtureCase {
    std::string encoder;
    std::string pixelFormat;
    int bitDepth;
};

class DecodesStockStreams : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DecodesStockStreams, FrameExactInPresentationOrder) {
    const auto& c = GetParam();
    const auto fixture = testing::encodeFixture(c.encoder, c.pixelFormat, 160, 96, 20);
    auto decoder = VideoDecoder::make();
    Outputs outputs;
    outputs.attach(*decoder);
    decoder->setFormat(fixture.format);
    decodeAll(*decoder, fixture);
    decoder->invalidate(); // pushes out the frames held back for reordering

    const auto pictures = outputs.pictures();
    EXPECT_TRUE(outputs.errors().empty());
    ASSERT_EQ(pictures.size(), 20u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].width, 160);
        EXPECT_EQ(pictures[i].height, 96);
        EXPECT_EQ(pictures[i].pixelFormat, c.pixelFormat);
        EXPECT_EQ(pictures[i].bitDepth, c.bitDepth);
        EXPECT_EQ(pictures[i].pts, std::int64_t(i)) << "pictures come out in presentation order";
    }
    EXPECT_FALSE(decoder->currentFormat());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodesStockStreams,
                         ::testing::Values(FixtureCase{"libx264", "yuv420p", 8}, FixtureCase{"libx265", "yuv420p", 8},
                                           FixtureCase{"libx265", "yuv422p10le", 10}),
                         [](const auto& info) { return info.param.encoder + "_" + info.param.pixelFormat; });

TEST(ParameterSetRecordTest, RecordsRepeatTheStreamsOwnFacts) {
    struct Case {
        std::string encoder, pixelFormat;
        int profile, chromaFormat, bitDepthMinus8;
    };
    for (const Case& c : {Case{"libx265", "yuv420p", 1, 1, 0}, Case{"libx265", "yuv422p10le", 4, 2, 2}}) {
        const auto format = testing::encodeFixture(c.encoder, c.pixelFormat, 64, 64, 1).format;
        const auto built = ParameterSetRecord::make(VideoCodec::hevc, format.parameterSets, 4);
        ASSERT_EQ(built.status, 0) << c.pixelFormat;
        const Bytes& hvcC = built.record;
        ASSERT_GT(hvcC.size(), 23u);
        EXPECT_EQ(hvcC[1] & 0x1f, c.profile) << c.pixelFormat;
        EXPECT_EQ(hvcC[16] & 0x03, c.chromaFormat) << c.pixelFormat;
        EXPECT_EQ(hvcC[17] & 0x07, c.bitDepthMinus8) << c.pixelFormat;
        EXPECT_EQ(hvcC[18] & 0x07, c.bitDepthMinus8) << c.pixelFormat;
        EXPECT_EQ(hvcC[21] & 0x03, 3) << "four-byte lengths";
        EXPECT_EQ(hvcC[22], 3) << "VPS, SPS and PPS arrays";
    }
    const auto h264 = h264Fixture().format;
    for (std::int32_t length : {1, 2, 4}) {
        const auto built = ParameterSetRecord::make(VideoCodec::h264, h264.parameterSets, length);
        ASSERT_EQ(built.status, 0);
        EXPECT_EQ(built.record[1], h264.parameterSets[0][1]) << "profile";
        EXPECT_EQ(built.record[3], h264.parameterSets[0][3]) << "level";
        EXPECT_EQ(built.record[4] & 0x03, length - 1);
    }
}

/// A flat NV12 frame (full range) of one colour.
std::shared_ptr<PixelBuffer> flatFrame(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    auto frame = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, width, height);
    const auto& luma = frame->plane(0);
    std::memset(luma.data, y, std::size_t(luma.bytesPerRow) * std::size_t(luma.height));
    const auto& chroma = frame->plane(1);
    for (int row = 0; row < chroma.height; ++row)
        for (int x = 0; x < width / 2; ++x) {
            chroma.data[std::ptrdiff_t(row) * chroma.bytesPerRow + 2 * x] = cb;
            chroma.data[std::ptrdiff_t(row) * chroma.bytesPerRow + 2 * x + 1] = cr;
        }
    return frame;
}

TEST(VideoDecoderTest, TheProjectsEncoderOutputDecodesToThePaintedColour) {
    auto factory = std::make_shared<FfmpegEncoderFactory>(FfmpegEncoderFactory::Options{2});
    auto encoder = VideoEncoder::create(EncoderConfig(256, 144, 30, 4'000'000, VideoCodec::h264, Chroma::yuv420, 1), factory);
    testing::Recorder<VideoFormat> formats;
    testing::Recorder<EncodedFrame> encoded;
    encoder->setOnFormat([&](const VideoFormat& f) { formats.add(f); });
    encoder->setOnFrame([&](EncodedFrame frame) { encoded.add(std::move(frame)); });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(encoder->encode(flatFrame(256, 144, 81, 90, 240), MediaTime::make(i, 30), i == 0));
        ASSERT_TRUE(encoded.waitUntil([&](const auto& frames) { return frames.size() == std::size_t(i + 1); }, 60s));
    }
    encoder->finish();
    const auto format = formats.at(0, 0s);
    ASSERT_TRUE(format);
    const auto frames = encoded.all();

    auto decoder = VideoDecoder::make();
    Outputs outputs;
    outputs.attach(*decoder);
    decoder->setFormat(*format);
    for (const auto& frame : frames) decoder->decode(frame.data, frame.pts);
    ASSERT_TRUE(outputs.waitFor(3));
    for (const auto& picture : outputs.pictures()) {
        ASSERT_EQ(picture.width, 256);
        EXPECT_TRUE(picture.image->fullRange());
        EXPECT_NEAR(picture.image->sample(0, 128, 72), 81, 2);
        EXPECT_NEAR(picture.image->sample(1, 64, 36), 90, 2);
        EXPECT_NEAR(picture.image->sample(2, 64, 36), 240, 2);
    }
}

/// A frame whose left half is dark and right half light, neutral in colour, in NV12 or P210 (full range).
std::shared_ptr<PixelBuffer> halvesFrame(std::uint32_t pixelFormat, int width, int height) {
    auto frame = std::make_shared<PixelBuffer>(pixelFormat, width, height);
    const bool tenBit = pixelFormat == PixelFormat::p210FullRange;
    const auto put = [&](const PixelBuffer::Plane& plane, int x, int y, int value8) {
        std::uint8_t* at = plane.data + std::ptrdiff_t(y) * plane.bytesPerRow + std::ptrdiff_t(x) * (tenBit ? 2 : 1);
        if (!tenBit) {
            *at = std::uint8_t(value8);
            return;
        }
        const auto value = std::uint16_t((value8 * 4) << 6);
        std::memcpy(at, &value, 2);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(frame->plane(0), x, y, x < width / 2 ? 50 : 200);
    const auto& chroma = frame->plane(1);
    for (int y = 0; y < chroma.height; ++y)
        for (int x = 0; x < (width + 1) / 2 * 2; ++x) put(chroma, x, y, 128);
    return frame;
}

// Displays come in sizes of every parity: a phone at scale 3 gets one of 1.5 × its points (585 × 1266 for
// 390 × 844), a person may make the screen 1251 wide. 4:2:0 pictures have even sides and 4:2:2 ones an even
// width, so the encoder leaves out the last column or row, and the format announces the picture its parameter
// sets describe: the device's decoder takes the format and every frame decodes at the size announced.
TEST(VideoDecoderTest, AnOddSizedCaptureDecodesAtTheSizeItsFormatAnnounces) {
    auto factory = std::make_shared<FfmpegEncoderFactory>(FfmpegEncoderFactory::Options{2});
    struct Case {
        VideoCodec codec;
        Chroma chroma;
        int width, height;
        int announcedWidth, announcedHeight;
    };
    const Case cases[] = {
        {VideoCodec::h264, Chroma::yuv420, 585, 1266, 584, 1266},
        {VideoCodec::h264, Chroma::yuv420, 642, 1389, 642, 1388},
        {VideoCodec::h264, Chroma::yuv420, 1251, 1791, 1250, 1790},
        {VideoCodec::h264, Chroma::yuv420, 65, 67, 64, 66},
        {VideoCodec::hevc, Chroma::yuv420, 589, 1278, 588, 1278},
        {VideoCodec::hevc, Chroma::yuv420, 391, 845, 390, 844},
        {VideoCodec::hevc, Chroma::yuv422_10, 585, 1266, 584, 1266},
        {VideoCodec::hevc, Chroma::yuv422_10, 391, 845, 390, 845},
    };
    for (const Case& c : cases) {
        const std::string shape = std::string(c.codec == VideoCodec::h264 ? "H.264 " : "HEVC ") +
                                  (c.chroma == Chroma::yuv420 ? "4:2:0 " : "4:2:2 10-bit ") +
                                  std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(shape);
        const auto pixelFormat = c.chroma == Chroma::yuv420 ? PixelFormat::nv12FullRange : PixelFormat::p210FullRange;
        std::shared_ptr<VideoEncoder> encoder;
        ASSERT_NO_THROW(encoder = VideoEncoder::create(
                            EncoderConfig(c.width, c.height, 30, 8'000'000, c.codec, c.chroma, 1), factory));
        testing::Recorder<VideoFormat> formats;
        testing::Recorder<EncodedFrame> encoded;
        encoder->setOnFormat([&](const VideoFormat& f) { formats.add(f); });
        encoder->setOnFrame([&](EncodedFrame frame) { encoded.add(std::move(frame)); });
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(encoder->encode(halvesFrame(pixelFormat, c.width, c.height), MediaTime::make(i, 30), i == 0));
            ASSERT_TRUE(encoded.waitForCount(std::size_t(i + 1), 60s));
        }
        encoder->finish();
        const auto format = formats.at(0, 0s);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->pixelWidth, c.announcedWidth);
        EXPECT_EQ(format->pixelHeight, c.announcedHeight);
        EXPECT_EQ(encoder->width(), c.width) << "the encoder is still the one for frames of the display's size";

        auto decoder = VideoDecoder::make();
        Outputs outputs;
        outputs.attach(*decoder);
        ASSERT_NO_THROW(decoder->setFormat(*format));
        for (const auto& frame : encoded.all()) decoder->decode(frame.data, frame.pts);
        ASSERT_TRUE(outputs.waitFor(3));
        decoder->invalidate();
        EXPECT_TRUE(outputs.errors().empty()) << outputs.errors().front();
        const int scale = c.chroma == Chroma::yuv420 ? 1 : 4;
        for (const auto& picture : outputs.pictures()) {
            EXPECT_EQ(picture.width, c.announcedWidth);
            EXPECT_EQ(picture.height, c.announcedHeight);
            // Left out, not squeezed: the halves stand where they stood.
            EXPECT_NEAR(picture.image->sample(0, 0, 0), 50 * scale, 3 * scale);
            EXPECT_NEAR(picture.image->sample(0, c.width / 2 - 2, c.announcedHeight / 2), 50 * scale, 3 * scale);
            EXPECT_NEAR(picture.image->sample(0, c.width / 2 + 1, c.announcedHeight / 2), 200 * scale, 3 * scale);
            EXPECT_NEAR(picture.image->sample(0, c.announcedWidth - 1, c.announcedHeight - 1), 200 * scale, 3 * scale);
        }
    }
}

TEST(VideoDecoderTest, AnEqualFormatKeepsTheRunningSession) {
    const auto& fixture = h264Fixture();
    auto decoder = VideoDecoder::make();
    Outputs outputs;
    outputs.attach(*decoder);
    decoder->setFormat(fixture.format);
    decodeAll(*decoder, fixture, 0, 12);
    // A new session here would have lost the reference pictures that the rest of the frames predict from.
    decoder->setFormat(VideoFormat(fixture.format));
    decodeAll(*decoder, fixture, 12);
    decoder->invalidate();
    EXPECT_EQ(outputs.pictures().size(), fixture.frames.size());
    EXPECT_TRUE(outputs.errors().empty());

    decoder->setFormat(fixture.format);
    auto other = fixture.format;
    other.hardwareEncoded = true;
    decoder->setFormat(other);
    EXPECT_EQ(decoder->currentFormat(), other) << "a format that differs in any field makes a new session";
}

TEST(VideoDecoderTest, FormatAndDecodeErrorsAreThrownWithTheirTexts) {
    auto decoder = VideoDecoder::make();
    try {
        decoder->decode(h264Fixture().frames[0], MediaTime::make(0, 30));
        FAIL() << "decoded without a format";
    } catch (const DecoderError& error) {
        EXPECT_EQ(error.kind(), DecoderError::Kind::noFormat);
        EXPECT_STREQ(error.what(), "decode before format was set");
    }

    const auto good = h264Fixture().format;
    struct Garbage {
        std::string name;
        std::vector<Bytes> parameterSets;
        std::int64_t nalLengthSize;
    };
    const Bytes sps = good.parameterSets.at(0);
    const Bytes pps = good.parameterSets.at(1);
    const std::vector<Garbage> cases{
        {"no parameter sets", {}, 4},
        {"bytes that are no parameter set", {Bytes{0x13, 0x37, 0xde, 0xad, 0xbe, 0xef}, Bytes{0x42}}, 4},
        {"an SPS without a PPS", {sps}, 4},
        {"a cut-off SPS", {Bytes(sps.begin(), sps.begin() + 5), pps}, 4},
        {"an SPS of nonsense", {Bytes{0x67, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, pps}, 4},
        {"a three-byte length", {sps, pps}, 3},
        {"a length beyond 32 bits", {sps, pps}, std::int64_t(1) << 40},
    };
    for (const auto& c : cases) {
        decoder->setFormat(good);
        auto bad = good;
        bad.parameterSets = c.parameterSets;
        bad.nalLengthSize = c.nalLengthSize;
        try {
            decoder->setFormat(bad);
            ADD_FAILURE() << c.name << " made a format";
        } catch (const DecoderError& error) {
            EXPECT_EQ(error.kind(), DecoderError::Kind::formatCreateFailed) << c.name;
            EXPECT_EQ(std::string(error.what()), "format description create failed: " + std::to_string(error.status()));
            EXPECT_LT(error.status(), 0) << c.name;
        }
        EXPECT_FALSE(decoder->currentFormat()) << c.name << ": the old session is gone";
        EXPECT_THROW(decoder->decode(h264Fixture().frames[0], MediaTime::make(0, 30)), DecoderError);
    }
}

TEST(VideoDecoderTest, AFormatIsTakenOnlyWithThePictureSizeItAnnouncesAndNoLarger) {
    const auto& fixture = h264Fixture();
    auto wider = fixture.format;
    wider.pixelWidth = 320;
    auto shorter = fixture.format;
    shorter.pixelHeight = 48;
    // A picture wider than any the device takes, announced as it is: cheap to encode at 16 rows.
    const auto tooWide = testing::encodeFixture("libx264", "yuv420p", 8208, 16, 1).format;
    struct Case {
        const char* label;
        VideoFormat format;
        bool taken;
    };
    for (const auto& c : {Case{"as announced", fixture.format, true}, Case{"announced wider", wider, false},
                          Case{"announced shorter", shorter, false}, Case{"beyond 8192 pixels", tooWide, false}}) {
        auto decoder = VideoDecoder::make();
        try {
            decoder->setFormat(c.format);
            EXPECT_TRUE(c.taken) << c.label << " made a format";
        } catch (const DecoderError& error) {
            EXPECT_FALSE(c.taken) << c.label << ": " << error.what();
            EXPECT_EQ(error.kind(), DecoderError::Kind::formatCreateFailed) << c.label;
            EXPECT_EQ(error.status(), AVERROR_INVALIDDATA) << c.label;
        }
        EXPECT_EQ(decoder->currentFormat().has_value(), c.taken) << c.label;
    }
}

TEST(VideoDecoderTest, ParameterSetsInsideFramesNeverReplaceTheFormats) {
    const auto& fixture = h264Fixture();
    const auto other = testing::encodeFixture("libx264", "yuv420p", 320, 192, 1).format;
    const std::vector<Bytes> stray{Bytes{0x67, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, Bytes{0x68, 0xff, 0x00, 0x13},
                                   other.parameterSets.at(0), other.parameterSets.at(1)};
    const auto carrying = [&](const Bytes& frame) {
        Bytes out;
        for (const Bytes& unit : stray) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(unit.size() >> shift));
            out.insert(out.end(), unit.begin(), unit.end());
        }
        out.insert(out.end(), frame.begin(), frame.end());
        return out;
    };
    auto decoder = VideoDecoder::make();
    Outputs outputs;
    outputs.attach(*decoder);
    decoder->setFormat(fixture.format);
    for (std::size_t i = 0; i < fixture.frames.size(); ++i) {
        if (i == 12) decoder->setFormat(VideoFormat(fixture.format)); // a repeated format keeps the session
        decoder->decode(i % 4 == 1 ? carrying(fixture.frames[i]) : fixture.frames[i], MediaTime::make(fixture.pts[i], 30));
    }
    decoder->invalidate();
    EXPECT_TRUE(outputs.errors().empty()) << outputs.errors().front();
    ASSERT_EQ(outputs.pictures().size(), fixture.frames.size());
    for (const auto& picture : outputs.pictures()) {
        EXPECT_EQ(picture.width, 160);
        EXPECT_EQ(picture.height, 96);
    }
}

TEST(DecompressionSessionTest, FramesThatNeverGiveAPictureAreDroppedWithoutWaitingForTheEnd) {
    const auto& fixture = h264Fixture();
    const auto description = SampleBufferFactory::formatDescription(fixture.format);
    auto created = DecompressionSession::create(description);
    ASSERT_EQ(created.status, 0);
    testing::Recorder<std::int64_t> dropped;
    // Only the first frame is a keyframe: without it, no frame gives a picture.
    const std::size_t count = 4 * (fixture.frames.size() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes& frame = fixture.frames[1 + i % (fixture.frames.size() - 1)];
        created.session->decodeFrame(
            SampleBufferFactory::sampleBuffer(frame, description, MediaTime::make(std::int64_t(i), 30)),
            [&](std::int32_t status, std::shared_ptr<const DecodedImage> image, MediaTime pts) {
                if (status == 0 && !image) dropped.add(pts.value);
            });
    }
    EXPECT_TRUE(dropped.waitForCount(count - 32, 60s)) << "the session keeps no more frames than a decoder holds back";
    created.session->invalidate();
}

TEST(VideoDecoderTest, AFrameTheDecoderRejectsGoesToOnErrorOrNowhere) {
    const auto& fixture = h264Fixture();
    // A NAL unit whose length prefix runs far past the frame's end.
    const Bytes broken{0x00, 0x10, 0x00, 0x00, 0x65, 0x88};
    for (bool withErrorHandler : {true, false}) {
        auto decoder = VideoDecoder::make();
        Outputs outputs;
        outputs.attach(*decoder);
        if (!withErrorHandler) decoder->setOnError({});
        decoder->setFormat(fixture.format);
        decodeAll(*decoder, fixture, 0, 1);
        decoder->decode(broken, MediaTime::make(100, 30));
        decodeAll(*decoder, fixture, 1, 4);
        decoder->invalidate();
        EXPECT_EQ(outputs.pictures().size(), 4u) << "the stream goes on after the broken frame";
        if (withErrorHandler) {
            ASSERT_EQ(outputs.errors().size(), 1u);
            EXPECT_EQ(outputs.errors()[0], "decoder submit failed: " + std::to_string(AVERROR_INVALIDDATA));
        } else {
            EXPECT_TRUE(outputs.errors().empty());
        }
    }
}

TEST(VideoDecoderTest, HandlersMayEndTheDecoderAndNoneRunsAfterItIsGone) {
    const auto& fixture = h264Fixture();
    {
        // Invalidating from inside a handler cannot wait for its own thread; it drops what is left.
        auto decoder = VideoDecoder::make();
        std::atomic<int> seen = 0;
        std::promise<void> submitted, invalidated;
        auto allIn = submitted.get_future().share();
        decoder->setOnDecoded([&, raw = decoder.get()](std::shared_ptr<const DecodedImage>, MediaTime, double) {
            if (++seen > 1) return;
            allIn.wait(); // the other frames are in flight now
            raw->invalidate();
            invalidated.set_value();
        });
        decoder->setFormat(fixture.format);
        decodeAll(*decoder, fixture);
        submitted.set_value();
        ASSERT_EQ(invalidated.get_future().wait_for(60s), std::future_status::ready);
        EXPECT_FALSE(decoder->currentFormat());
        decoder->invalidate();
        EXPECT_EQ(seen, 1) << "no frame comes out after the handler ended the session";
    }
    {
        // The last reference dropped inside a handler destroys the decoder on the output thread.
        auto decoder = VideoDecoder::make();
        std::shared_ptr<VideoDecoder> keeper = decoder;
        testing::Recorder<bool> destroyed;
        decoder->setOnDecoded([&](std::shared_ptr<const DecodedImage>, MediaTime, double) {
            keeper.reset();
            destroyed.add(true);
        });
        decoder->setFormat(fixture.format);
        decodeAll(*decoder, fixture);
        decoder.reset();
        EXPECT_TRUE(destroyed.waitForCount(1, 60s));
    }
    {
        std::atomic<bool> gone = false;
        std::atomic<int> late = 0;
        auto decoder = VideoDecoder::make();
        decoder->setOnDecoded([&](std::shared_ptr<const DecodedImage>, MediaTime, double) {
            if (gone) ++late;
        });
        decoder->setFormat(fixture.format);
        decodeAll(*decoder, fixture);
        // Handlers replaced while frames are in flight are read under their lock.
        decoder->setOnError([](const DecoderError&) {});
        decoder.reset();
        gone = true;
        EXPECT_EQ(late, 0);
    }
}

TEST(LocalDecoderTest, ProfilesAndTheirRefinementFromARealFormat) {
    const auto profiles = LocalDecoder::profiles();
    const std::vector<VideoProfile> expected{{VideoCodec::hevc, Chroma::yuv422_10, std::nullopt},
                                             {VideoCodec::hevc, Chroma::yuv420, false},
                                             {VideoCodec::h264, Chroma::yuv420, false}};
    EXPECT_EQ(profiles, expected);

    const auto h264 = h264Fixture().format;
    auto garbled = h264;
    garbled.parameterSets = {Bytes{1, 2, 3}};
    const VideoProfile unknown{VideoCodec::h264, Chroma::yuv420, std::nullopt};
    const VideoProfile software{VideoCodec::h264, Chroma::yuv420, false};
    const VideoProfile hevc{VideoCodec::hevc, Chroma::yuv420, std::nullopt};
    struct Case {
        std::string name;
        std::vector<VideoProfile> given;
        VideoFormat format;
        std::optional<std::vector<VideoProfile>> refined;
    };
    const std::vector<Case> cases{
        {"unknown becomes software", {hevc, unknown}, h264, std::vector{hevc, software}},
        {"only the first match changes", {unknown, unknown}, h264, std::vector{software, unknown}},
        {"already holds the answer", {hevc, software}, h264, std::nullopt},
        {"no entry of the format's codec and chroma", {hevc}, h264, std::nullopt},
        {"no test session can be made", {unknown}, garbled, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalDecoder::refine(c.given, c.format), c.refined) << c.name;
}

} // namespace
} // namespace quillmoor
