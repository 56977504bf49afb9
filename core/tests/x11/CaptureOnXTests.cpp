#include "core/tests/x11/TestScreen.hpp"
#include "core/capture/CaptureError.hpp"
#include "core/capture/CursorTracker.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "platform/media/PixelBuffer.hpp"
#include "testing/Eventually.hpp"
#include "testing/PngDecode.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/screen/CursorSource.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/x11/TestWindow.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace quillmoor {
namespace {

using testing::PrivateXServer;
using testing::TestWindow;

using testing::screenHeight;
using testing::screenWidth;

struct Rgb {
    std::uint8_t r, g, b;
};

// What a test reads back from a delivered frame: its size and the colour at its centre.
struct Seen {
    int width = 0, height = 0;
    std::uint32_t format = 0;
    double y = 0, cb = 0, cr = 0; // 0...1 for Y, -0.5...0.5 for Cb and Cr
};

Seen inspect(const PixelBuffer& frame) {
    Seen seen{frame.width(), frame.height(), frame.pixelFormat()};
    const int x = frame.width() / 2 & ~1, y = frame.height() / 2 & ~1;
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    if (frame.pixelFormat() == PixelFormat::nv12FullRange) {
        seen.y = luma.data[y * luma.bytesPerRow + x] / 255.0;
        const std::uint8_t* c = chroma.data + (y / 2) * chroma.bytesPerRow + x;
        seen.cb = (c[0] - 128) / 255.0;
        seen.cr = (c[1] - 128) / 255.0;
    } else {
        auto sample = [](const std::uint8_t* p) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return (v >> 6);
        };
        seen.y = sample(luma.data + y * luma.bytesPerRow + 2 * x) / 1023.0;
        const std::uint8_t* c = chroma.data + y * chroma.bytesPerRow + 2 * x;
        seen.cb = (sample(c) - 512) / 1023.0;
        seen.cr = (sample(c + 2) - 512) / 1023.0;
    }
    return seen;
}

void expectBt709(const Seen& seen, Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    EXPECT_NEAR(seen.y, y, 1.5 / 255);
    EXPECT_NEAR(seen.cb, std::clamp((b - y) / 1.8556, -0.5, 127.0 / 255), 1.5 / 255);
    EXPECT_NEAR(seen.cr, std::clamp((r - y) / 1.5748, -0.5, 127.0 / 255), 1.5 / 255);
}

class CaptureOnX : public ::testing::Test {
protected:
    PrivateXServer server{PrivateXServer::Kind::xvfb, screenWidth, screenHeight};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<X11Desktop> desktop = X11Desktop::open(server.displayName(), clock);
    TestWindow window{server.displayName(), 0, 0, screenWidth, screenHeight};
    DisplayCapture capture{desktop->displayList(), desktop->screenSource()};

    std::mutex mutex;
    std::vector<Seen> frames;

    void SetUp() override {
        capture.setOnFrame([this](const ScreenFrame& frame) {
            EXPECT_TRUE(capture.queue().isCurrent());
            const Seen seen = inspect(*frame.pixels);
            std::lock_guard lock(mutex);
            frames.push_back(seen);
        });
    }

    std::uint32_t mainDisplay() { return desktop->displayList()->mainDisplayID().value(); }

    CaptureOptions options(std::uint32_t format, int fps = 30) {
        CaptureOptions o;
        o.displayID = mainDisplay();
        o.fps = fps;
        o.pixelFormat = format;
        return o;
    }

    // Moves virtual time on and waits until every tick it fired has read the screen, then until what it read
    // has been converted and delivered.
    void advance(Clock::Duration by) {
        clock->advance(by);
        runAndWait(desktop->connection()->readQueue(), [] {});
        SerialQueue queue = capture.queue();
        runAndWait(queue, [] {});
    }

    std::vector<Seen> delivered() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

TEST_F(CaptureOnX, TheDisplayListShowsXvfbsOneOutput) {
    auto displays = desktop->displayList()->displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_NE(displays[0].displayID, 0u);
    EXPECT_EQ(displays[0].displayID, mainDisplay());
    EXPECT_EQ(displays[0].bounds, (DisplayRect{0, 0, screenWidth, screenHeight}));
    EXPECT_EQ(DisplayCapture::scaleFactor(displays[0].displayID, *desktop->displayList()), 1);
}

TEST_F(CaptureOnX, AChangingSolidScreenGivesFullSizeBt709FramesAtTheRequestedRate) {
    const Rgb colours[] = {{200, 30, 60}, {20, 120, 240}, {250, 250, 250}, {0, 0, 0}};
    for (std::uint32_t format : {PixelFormat::nv12FullRange, PixelFormat::p210FullRange}) {
        SCOPED_TRACE(format == PixelFormat::nv12FullRange ? "NV12" : "P210");
        {
            std::lock_guard lock(mutex);
            frames.clear();
        }
        const int fps = 30;
        capture.start(options(format, fps));
        EXPECT_EQ(capture.pixelWidth(), screenWidth);
        EXPECT_EQ(capture.pointHeight(), screenHeight);
        const auto tickLength = std::chrono::nanoseconds(std::chrono::seconds(1)) / fps;
        std::vector<Rgb> drawn;
        // One second of virtual time, the screen repainted before every tick.
        for (int tick = 0; tick < fps; ++tick) {
            const Rgb c = colours[tick % 4];
            window.fill(c.r, c.g, c.b);
            drawn.push_back(c);
            advance(tick == 0 ? Clock::Duration::zero() : tickLength);
        }
        capture.stop();
        const auto seen = delivered();
        EXPECT_NEAR(double(seen.size()), fps, fps * 0.1);
        for (std::size_t i = 0; i < std::min(seen.size(), drawn.size()); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].width, screenWidth);
            EXPECT_EQ(seen[i].height, screenHeight);
            EXPECT_EQ(seen[i].format, format);
            expectBt709(seen[i], drawn[i]);
        }
    }
}

TEST_F(CaptureOnX, AStillScreenGivesNoFrameAfterTheFirst) {
    window.fill(10, 200, 10);
    capture.start(options(PixelFormat::nv12FullRange));
    advance(std::chrono::seconds(2));
    EXPECT_EQ(delivered().size(), 1u);
    window.fillRect(5, 5, 10, 10, 255, 0, 0);
    advance(std::chrono::milliseconds(40));
    EXPECT_EQ(delivered().size(), 2u) << "a small change anywhere on the display is a new frame";
    advance(std::chrono::seconds(1));
    EXPECT_EQ(delivered().size(), 2u);
}

TEST_F(CaptureOnX, AMovedCursorIsANewFrameOnlyWhenItIsDrawnIn) {
    for (bool showsCursor : {false, true}) {
        SCOPED_TRACE(showsCursor);
        {
            std::lock_guard lock(mutex);
            frames.clear();
        }
        auto o = options(PixelFormat::nv12FullRange);
        o.showsCursor = showsCursor;
        capture.start(o);
        advance(std::chrono::milliseconds(40));
        window.movePointer(100, 100);
        advance(std::chrono::milliseconds(40));
        window.movePointer(300, 200);
        advance(std::chrono::milliseconds(40));
        capture.stop();
        EXPECT_EQ(delivered().size(), showsCursor ? 3u : 1u);
    }
}

TEST_F(CaptureOnX, AnUnknownDisplayIsRefusedWithTheExactText) {
    auto o = options(PixelFormat::nv12FullRange);
    o.displayID = 12345;
    try {
        capture.start(o);
        FAIL() << "started";
    } catch (const CaptureError& error) {
        EXPECT_STREQ(error.what(), "no shareable display with id 12345");
        EXPECT_EQ(error.kind(), CaptureError::Kind::displayNotFound);
    }
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(CaptureOnX, UpdateSizeChangesTheDeliveredSize) {
    window.fill(40, 80, 160);
    auto o = options(PixelFormat::nv12FullRange);
    o.size = CaptureOptions::Size{320, 180};
    capture.start(o);
    advance(Clock::Duration::zero());
    capture.updateSize(160, 90);
    EXPECT_EQ(capture.pixelWidth(), 160);
    window.fill(160, 80, 40);
    advance(std::chrono::milliseconds(40));
    const auto seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].width, 320);
    EXPECT_EQ(seen[0].height, 180);
    expectBt709(seen[0], {40, 80, 160});
    EXPECT_EQ(seen[1].width, 160);
    EXPECT_EQ(seen[1].height, 90);
    expectBt709(seen[1], {160, 80, 40});
}

TEST_F(CaptureOnX, FramesHeldDownstreamStallCaptureInsteadOfGrowingMemory) {
    std::vector<std::shared_ptr<PixelBuffer>> held;
    capture.setOnFrame([&](const ScreenFrame& frame) { held.push_back(frame.pixels); });
    capture.start(options(PixelFormat::nv12FullRange));
    for (int i = 0; i < 10; ++i) {
        window.fill(std::uint8_t(i * 20), 0, 0);
        advance(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(runAndWait(const_cast<SerialQueue&>(capture.queue()), [&] { return held.size(); }), 6u)
        << "the queue depth is six frames";
    runAndWait(const_cast<SerialQueue&>(capture.queue()), [&] { held.clear(); });
    window.fill(1, 2, 3);
    advance(std::chrono::milliseconds(40));
    EXPECT_EQ(runAndWait(const_cast<SerialQueue&>(capture.queue()), [&] { return held.size(); }), 1u);
    capture.stop();
}

TEST_F(CaptureOnX, AChangeMadeWhileEveryFrameIsHeldArrivesOnceOneIsFree) {
    // Touched only on the capture queue.
    std::vector<std::shared_ptr<PixelBuffer>> held;
    std::vector<Seen> seen;
    capture.setOnFrame([&](const ScreenFrame& frame) {
        held.push_back(frame.pixels);
        seen.push_back(inspect(*frame.pixels));
    });
    SerialQueue queue = capture.queue();
    capture.start(options(PixelFormat::nv12FullRange));
    for (int i = 0; i < 6; ++i) {
        window.fill(std::uint8_t(i * 20), 0, 0);
        advance(std::chrono::milliseconds(40));
    }
    ASSERT_EQ(runAndWait(queue, [&] { return held.size(); }), 6u) << "every frame of the queue depth is held";

    window.fill(255, 255, 255);
    advance(std::chrono::milliseconds(40));
    EXPECT_EQ(runAndWait(queue, [&] { return seen.size(); }), 6u) << "no frame was free for the change";

    runAndWait(queue, [&] { held.clear(); });
    for (int i = 0; i < 10; ++i) advance(std::chrono::milliseconds(40));
    capture.stop();
    const auto frames = runAndWait(queue, [&] { return seen; });
    ASSERT_EQ(frames.size(), 7u) << "the change made during the stall is delivered once, then the screen is still";
    expectBt709(frames.back(), {255, 255, 255});
}

TEST_F(CaptureOnX, ABusyCaptureQueueNeverHoldsUpReadingAndNoChangeIsLost) {
    capture.start(options(PixelFormat::nv12FullRange));
    window.fill(200, 0, 0);
    advance(Clock::Duration::zero());
    // The owner's queue is busy (as while it hands a frame to a slow encoder): reading goes on without it.
    std::promise<void> gate;
    SerialQueue queue = capture.queue();
    queue.post([opened = gate.get_future().share()] { opened.wait(); });
    const Rgb changes[] = {{0, 200, 0}, {0, 0, 200}, {250, 250, 250}};
    for (const Rgb& c : changes) {
        window.fill(c.r, c.g, c.b);
        clock->advance(std::chrono::milliseconds(40));
        runAndWait(desktop->connection()->readQueue(), [] {});
    }
    // Two frames wait for conversion; the last change found no free image and was skipped.
    gate.set_value();
    runAndWait(queue, [] {});
    ASSERT_EQ(delivered().size(), 3u);
    // The skipped change is no longer in the damage, yet the next tick reads it.
    advance(std::chrono::milliseconds(40));
    const auto seen = delivered();
    ASSERT_EQ(seen.size(), 4u);
    const Rgb want[] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {250, 250, 250}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        expectBt709(seen[i], want[i]);
    }
    capture.stop();
}

// The encoder is busy (the gate says no) while the screen changes twice: nothing is captured or converted
// meanwhile, and the first tick after it frees up delivers the newest picture, once.
TEST_F(CaptureOnX, ABusyEncoderTakesNothingAndItsNextFrameShowsTheNewestPicture) {
    std::atomic<bool> encoderHasRoom{true};
    std::atomic<int> asked{0};
    capture.setGate([&](int) {
        ++asked;
        return encoderHasRoom.load();
    });
    window.fill(200, 0, 0);
    capture.start(options(PixelFormat::nv12FullRange));
    advance(std::chrono::milliseconds(40));
    ASSERT_EQ(delivered().size(), 1u);

    encoderHasRoom = false;
    const int askedBefore = asked;
    window.fill(0, 200, 0);
    advance(std::chrono::milliseconds(40));
    window.fill(0, 0, 200);
    for (int i = 0; i < 5; ++i) advance(std::chrono::milliseconds(40));
    EXPECT_GE(asked - askedBefore, 5) << "every tick asked";
    EXPECT_EQ(delivered().size(), 1u) << "no frame was taken while the encoder was busy";

    encoderHasRoom = true;
    advance(std::chrono::milliseconds(40));
    for (int i = 0; i < 5; ++i) advance(std::chrono::milliseconds(40));
    capture.stop();
    const auto seen = delivered();
    ASSERT_EQ(seen.size(), 2u) << "the changes made while busy come once, with the next frame taken";
    expectBt709(seen.back(), {0, 0, 200});
}

// A frame read while the one before is still being converted: the gate hears of the one on its way, so a
// consumer with room for one frame takes no second.
TEST_F(CaptureOnX, TheGateCountsAFrameStillBeingConverted) {
    std::mutex heardLock;
    std::vector<int> heard;
    capture.setGate([&](int framesOnTheWay) {
        std::lock_guard lock(heardLock);
        heard.push_back(framesOnTheWay);
        return framesOnTheWay == 0;
    });
    capture.start(options(PixelFormat::nv12FullRange));
    advance(Clock::Duration::zero());
    ASSERT_EQ(delivered().size(), 1u);

    // The capture queue is busy: the green frame read now waits there for its conversion.
    std::promise<void> converting;
    SerialQueue queue = capture.queue();
    queue.post([opened = converting.get_future().share()] { opened.wait(); });
    window.fill(0, 200, 0);
    clock->advance(std::chrono::milliseconds(40));
    runAndWait(desktop->connection()->readQueue(), [] {});
    window.fill(0, 0, 200);
    clock->advance(std::chrono::milliseconds(40));
    runAndWait(desktop->connection()->readQueue(), [] {});
    converting.set_value();
    runAndWait(queue, [] {});
    EXPECT_EQ(delivered().size(), 2u) << "the blue change was not taken beside the green frame";

    advance(std::chrono::milliseconds(40));
    capture.stop();
    {
        std::lock_guard lock(heardLock);
        EXPECT_EQ(heard, (std::vector<int>{0, 0, 1, 0}));
    }
    const auto seen = delivered();
    ASSERT_EQ(seen.size(), 3u);
    expectBt709(seen[1], {0, 200, 0});
    expectBt709(seen[2], {0, 0, 200});
}

// --- cursor ---

std::vector<std::uint32_t> squareCursor(int size, std::uint32_t inside) {
    std::vector<std::uint32_t> pixels(std::size_t(size) * std::size_t(size), 0);
    for (int y = 2; y < size - 2; ++y)
        for (int x = 2; x < size - 2; ++x) pixels[std::size_t(y * size + x)] = inside;
    return pixels;
}

using testing::decodePng;

class CursorOnX : public CaptureOnX {
protected:
    std::shared_ptr<CursorTracker> tracker =
        CursorTracker::create(desktop->displayList(), desktop->cursorSource(), clock);
    // Updates and images in the order they arrived: an image is ("image", id), an update ("update", id).
    std::vector<std::pair<std::string, std::uint32_t>> events;
    std::vector<CursorUpdate> updates;
    std::map<std::uint32_t, std::vector<std::uint8_t>> images;

    void SetUp() override {
        tracker->setOnUpdate([this](const CursorUpdate& update) {
            events.emplace_back("update", update.imageID);
            updates.push_back(update);
        });
        tracker->setOnImage([this](std::uint32_t id, const std::vector<std::uint8_t>& png) {
            events.emplace_back("image", id);
            images[id] = png;
        });
    }

    void sample(Clock::Duration by = std::chrono::milliseconds(10)) {
        clock->advance(by);
        SerialQueue queue = tracker->queue();
        runAndWait(queue, [] {});
    }

    /// Whether `count` updates have come, sampling until they do.
    [[nodiscard]] bool sampleUntilUpdates(std::size_t count) {
        return testing::eventually([&] {
            sample();
            return updates.size() >= count;
        });
    }
};

TEST_F(CursorOnX, ReportsEachChangeOnceWithTheFractionsAndEachShapeBeforeItsFirstUpdate) {
    // Half-transparent red inside a clear border: the PNG must carry straight alpha.
    const auto first = squareCursor(32, 0x80800000);
    const auto second = squareCursor(16, 0xFF00FF00);
    window.setCursor(32, 32, 4, 4, first);
    window.movePointer(screenWidth / 2, screenHeight / 2);
    tracker->start(mainDisplay(), 120);
    sample(Clock::Duration::zero());
    ASSERT_EQ(updates.size(), 1u);
    const CursorUpdate u = updates[0];
    EXPECT_FLOAT_EQ(u.x, 0.5f);
    EXPECT_FLOAT_EQ(u.y, 0.5f);
    EXPECT_TRUE(u.visible);
    EXPECT_FLOAT_EQ(u.widthFraction, 32.0f / screenWidth);
    EXPECT_FLOAT_EQ(u.heightFraction, 32.0f / screenHeight);
    EXPECT_FLOAT_EQ(u.hotspotX, 0.125f);
    EXPECT_FLOAT_EQ(u.hotspotY, 0.125f);
    EXPECT_EQ(u.imageID % 2, 1u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(std::string("image"), u.imageID)) << "the image comes before its update";

    int width = 0, height = 0;
    const auto rgba = decodePng(images.at(u.imageID), width, height);
    ASSERT_EQ(width, 32);
    ASSERT_EQ(height, 32);
    const std::uint8_t* centre = rgba.data() + (16 * 32 + 16) * 4;
    EXPECT_EQ(centre[0], 255) << "premultiplied 0x80 red at alpha 0x80 is full red";
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[3], 0x80);
    EXPECT_EQ(rgba[3], 0) << "the border is clear";

    sample();
    sample();
    EXPECT_EQ(updates.size(), 1u) << "nothing changed";

    window.movePointer(64, 36);
    sample();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_FLOAT_EQ(updates[1].x, 0.1f);
    EXPECT_FLOAT_EQ(updates[1].y, 0.1f);

    // A new cursor reaches the tracker through an XFixes event on another connection: sample until it shows.
    window.setCursor(16, 16, 0, 0, second);
    ASSERT_TRUE(sampleUntilUpdates(3));
    window.setCursor(32, 32, 4, 4, first);
    ASSERT_TRUE(sampleUntilUpdates(4));
    window.setCursor(16, 16, 0, 0, second);
    ASSERT_TRUE(sampleUntilUpdates(5));
    ASSERT_EQ(updates.size(), 5u);
    EXPECT_EQ(images.size(), 2u) << "each shape's image is sent once";
    EXPECT_NE(updates[2].imageID, u.imageID);
    EXPECT_EQ(updates[3].imageID, u.imageID) << "the same pixels keep their identifier under a new cursor";
    EXPECT_EQ(updates[4].imageID, updates[2].imageID);
    EXPECT_FLOAT_EQ(updates[2].widthFraction, 16.0f / screenWidth);
    EXPECT_FLOAT_EQ(updates[2].hotspotX, 0.0f);
    EXPECT_EQ(tracker->knownImages().size(), 2u);
    tracker->stop();
}

} // namespace
} // namespace quillmoor
