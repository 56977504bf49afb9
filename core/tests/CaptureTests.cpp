#include "core/capture/CaptureError.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/capture/SyntheticSource.hpp"
#include "platform/base/PlatformError.hpp"
#include "testing/FakeDesktop.hpp"
#include "platform/media/PixelBuffer.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmoor {
namespace {

using testing::FakeDesktop;
using testing::FakeStream;

DisplayInfo display(std::uint32_t id, double width, double height, std::optional<DisplayMode> mode) {
    return {id, {0, 0, width, height}, mode};
}

// Several displays and a hiDPI mode, which an X server cannot show.
class DisplayCaptureTest : public ::testing::Test {
public:
    FakeDesktop desktop;
    const std::shared_ptr<testing::FakeDisplays>& displays = desktop.displays;
    const std::shared_ptr<testing::FakeScreens>& screens = desktop.screens;
    DisplayCapture capture{desktop.displayList(), desktop.screenSource()};

    void SetUp() override {
        displays->list = {display(7, 1920, 1080, DisplayMode{1920, 1920}),
                          display(9, 1512, 982, DisplayMode{3024, 1512})};
    }
    CaptureOptions options(std::uint32_t id) {
        CaptureOptions o;
        o.displayID = id;
        o.fps = 60;
        o.pixelFormat = PixelFormat::nv12FullRange;
        return o;
    }
};

TEST(DisplayCaptureScale, FollowsTheModesPixelToPointRatio) {
    struct Case {
        std::optional<DisplayMode> mode;
        int scale;
    };
    const Case cases[] = {{DisplayMode{2880, 1440}, 2}, {DisplayMode{1920, 1920}, 1}, {std::nullopt, 1},
                          {DisplayMode{2000, 1440}, 1}, {DisplayMode{2880, 0}, 1},     {DisplayMode{4320, 1440}, 3}};
    for (const Case& c : cases) EXPECT_EQ(DisplayCapture::scaleFactor(c.mode), c.scale);
}

TEST_F(DisplayCaptureTest, SizesComeFromTheDisplayOrTheRequestedSize) {
    capture.start(options(9));
    EXPECT_EQ(capture.pixelWidth(), 3024);
    EXPECT_EQ(capture.pixelHeight(), 1964);
    EXPECT_EQ(capture.pointWidth(), 1512);
    EXPECT_EQ(capture.pointHeight(), 982);
    EXPECT_EQ(screens->made->queueDepth, 6);
    EXPECT_EQ(screens->made->fps, 60);
    capture.stop();

    auto o = options(9);
    o.size = CaptureOptions::Size{1920, 1080};
    capture.start(o);
    EXPECT_EQ(capture.pixelWidth(), 1920);
    EXPECT_EQ(capture.pixelHeight(), 1080);
    EXPECT_EQ(capture.pointWidth(), 1512);
    EXPECT_EQ(screens->made->width, 1920);
}

TEST_F(DisplayCaptureTest, StartFailuresNameWhatFailedAndLeaveNoStream) {
    struct Case {
        const char* name;
        std::function<void(DisplayCaptureTest&, CaptureOptions&)> arrange;
        std::string text;
    };
    const Case cases[] = {
        {"unknown id", [](DisplayCaptureTest&, CaptureOptions& o) { o.displayID = 4; },
         "no shareable display with id 4"},
        {"display list", [](DisplayCaptureTest& t, CaptureOptions&) { t.displays->failure = PlatformError("X11", 1, "connection to the X server failed"); },
         "display list failed: X11 1 - connection to the X server failed"},
        {"zero fps", [](DisplayCaptureTest&, CaptureOptions& o) { o.fps = 0; }, "invalid frame rate 0"},
        {"negative fps", [](DisplayCaptureTest&, CaptureOptions& o) { o.fps = -5; }, "invalid frame rate -5"},
        {"stream start", [](DisplayCaptureTest& t, CaptureOptions&) { t.screens->failStart = true; }, "start refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        displays->failure.reset();
        screens->failStart = false;
        auto o = options(7);
        c.arrange(*this, o);
        try {
            capture.start(o);
            ADD_FAILURE() << "started";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.text);
        }
        EXPECT_FALSE(capture.isRunning());
    }
}

TEST_F(DisplayCaptureTest, OnlyCompleteScreenFramesReachTheOwnerOnTheCaptureQueue) {
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
    capture.setOnFrame([&](const ScreenFrame& frame) {
        EXPECT_TRUE(capture.queue().isCurrent());
        EXPECT_EQ(capture.queue().label(), "com.veltar.quillmoor.capture");
        std::lock_guard lock(mutex);
        seen.push_back(frame.presentationMicros);
    });
    capture.start(options(7));
    auto pixels = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, 4, 4);
    struct Case {
        std::shared_ptr<PixelBuffer> pixels;
        std::optional<std::int64_t> status;
        StreamOutputType type;
        bool delivered;
    };
    const Case cases[] = {
        {pixels, 0, StreamOutputType::screen, true},   {pixels, 1, StreamOutputType::screen, false},
        {pixels, std::nullopt, StreamOutputType::screen, false}, {nullptr, 0, StreamOutputType::screen, false},
        {pixels, 0, StreamOutputType::audio, false},  {pixels, 4, StreamOutputType::screen, false},
        {pixels, 5, StreamOutputType::screen, false},
    };
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        screens->last->emit(ScreenFrame{cases[i].pixels, i, cases[i].status}, cases[i].type);
        if (cases[i].delivered) expected.push_back(i);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, expected);
}

TEST_F(DisplayCaptureTest, StopAndUpdateSizeWhenIdleDoNothingAndStopSwallowsErrors) {
    capture.stop();
    capture.updateSize(100, 100);
    EXPECT_EQ(capture.pixelWidth(), 0);
    capture.start(options(7));
    FakeStream* stream = screens->last;
    capture.updateSize(800, 600);
    ASSERT_EQ(stream->configurations.size(), 1u);
    EXPECT_EQ(stream->configurations[0].width, 800);
    EXPECT_EQ(capture.pixelHeight(), 600);
    auto stopped = stream->stopped;
    capture.stop();
    EXPECT_TRUE(*stopped);
    EXPECT_FALSE(capture.isRunning());
    capture.stop();
    EXPECT_EQ(capture.pixelWidth(), 800) << "stop leaves the sizes as they were";
}

TEST_F(DisplayCaptureTest, AStreamStoppingByItselfIsReportedAndKept) {
    std::exception_ptr reported;
    capture.setOnStopped([&](std::exception_ptr error) { reported = error; });
    capture.start(options(7));
    screens->stopHandler(std::make_exception_ptr(PlatformError("X11", 0, "display 7 is gone")));
    ASSERT_TRUE(reported);
    EXPECT_TRUE(capture.isRunning()) << "the owner decides what happens next";
}

TEST(SyntheticSource, FillsEveryRowOfEveryPlaneWithTheMovingPattern) {
    for (Chroma chroma : allChromas) {
        SyntheticSource source(64, 32, chroma);
        auto frame = source.next(40);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->pixelFormat(), pixelFormat(chroma));
        for (int p = 0; p < frame->planeCount(); ++p) {
            const auto& plane = frame->plane(p);
            EXPECT_EQ(plane.data[0], 24) << "280 mod 256";
            EXPECT_EQ(plane.data[plane.bytesPerRow - 1], 24) << "the whole stride";
            EXPECT_EQ(plane.data[plane.bytesPerRow], 25);
        }
    }
    try {
        SyntheticSource(0, 10, Chroma::yuv420);
        FAIL();
    } catch (const SyntheticError& error) {
        EXPECT_STREQ(error.what(), "frame pool create failed: -22");
    }
}

TEST(SyntheticSource, GivesNothingWhileEveryFrameIsHeld) {
    SyntheticSource source(16, 16, Chroma::yuv420);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    while (auto frame = source.next(int(held.size()))) held.push_back(frame);
    EXPECT_GE(held.size(), 2u);
    held.pop_back();
    EXPECT_TRUE(source.next(1));
}

} // namespace
} // namespace quillmoor
