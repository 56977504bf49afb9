#include "core/capture/CursorTracker.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/FakeDesktop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace quillmoor {
namespace {

CursorImage solidImage(int width, int height, int hotX, int hotY, std::uint32_t argb) {
    return {width, height, hotX, hotY, std::vector<std::uint32_t>(std::size_t(width) * std::size_t(height), argb)};
}

// Display 1 at 1920×1080 and a pointer placed anywhere, including off every display, which one Xvfb screen
// cannot do.
class CursorTrackerTest : public ::testing::Test {
protected:
    testing::FakeDesktop desktop;
    const std::shared_ptr<testing::FakeDisplays>& displays = desktop.displays;
    const std::shared_ptr<testing::FakeCursor>& cursor = desktop.cursor;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<CursorTracker> tracker =
        CursorTracker::create(desktop.displayList(), desktop.cursorSource(), clock);
    std::vector<CursorUpdate> updates;
    std::vector<std::string> order;

    void SetUp() override {
        cursor->image = solidImage(32, 32, 4, 4, 0xFF000000);
        tracker->setOnUpdate([this](const CursorUpdate& u) {
            updates.push_back(u);
            order.push_back("update " + std::to_string(u.imageID));
        });
        tracker->setOnImage([this](std::uint32_t id, const std::vector<std::uint8_t>&) {
            order.push_back("image " + std::to_string(id));
        });
    }
    void drain() {
        SerialQueue queue = tracker->queue();
        runAndWait(queue, [] {});
    }
    void advance(Clock::Duration by) {
        clock->advance(by);
        drain();
    }
};

TEST(CursorTrackerImageID, IsFnv1aOverSizeAndLittleEndianWordsWithTheLowBitSet) {
    struct Case {
        CursorImage image;
        std::uint32_t id;
    };
    // Reference values computed independently from the byte sequence (width, height, pixels).
    const Case cases[] = {
        {{1, 1, 0, 0, {0x00000000}}, 0x6c1151a5},
        {{1, 1, 0, 0, {0x00000001}}, 0x1be51295}, // hash 0x1be51294: the low bit is forced
        {{1, 1, 0, 0, {0xFF000000}}, 0x9d100bc9},
        {{2, 1, 0, 0, {0xFF102030, 0x80000000}}, 0xe3c92987},
        {{0, 0, 0, 0, {}}, 0},
        {{2, 2, 0, 0, {1, 2}}, 0}, // pixel data that does not fill the image counts as none
    };
    for (const Case& c : cases) EXPECT_EQ(CursorTracker::imageID(c.image), c.id);
}

TEST_F(CursorTrackerTest, PositionAndVisibilityAreFractionsOfTheDisplay) {
    struct Case {
        PointerLocation at;
        float x, y;
        bool visible;
    };
    const Case cases[] = {{{960, 540}, 0.5f, 0.5f, true},
                          {{-100, 540}, float(-100.0 / 1920), 0.5f, false},
                          {{1920, 0}, 1.0f, 0.0f, false},
                          {{0, 1079}, 0.0f, float(1079.0 / 1080), true}};
    tracker->start(1, 120);
    for (const Case& c : cases) {
        cursor->location = c.at;
        advance(std::chrono::milliseconds(10));
        ASSERT_FALSE(updates.empty());
        EXPECT_FLOAT_EQ(updates.back().x, c.x);
        EXPECT_FLOAT_EQ(updates.back().y, c.y);
        EXPECT_EQ(updates.back().visible, c.visible);
    }
    EXPECT_NEAR(updates[1].x, -0.052, 0.001);
}

TEST_F(CursorTrackerTest, ShapeFractionsAndTheFallbackSize) {
    displays->setBounds(1, DisplayRect{100, 50, 1600, 1000});
    tracker->start(1, 120);
    advance(Clock::Duration::zero());
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_FLOAT_EQ(updates[0].widthFraction, 0.02f);
    EXPECT_FLOAT_EQ(updates[0].heightFraction, 0.032f);
    EXPECT_FLOAT_EQ(updates[0].hotspotX, 0.125f);
    EXPECT_FLOAT_EQ(updates[0].hotspotY, 0.125f);

    cursor->image.reset(); // the image cannot be read: identifier 0 and the fallback size
    cursor->seed = 2;
    advance(std::chrono::milliseconds(10));
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].imageID, 0u);
    EXPECT_FLOAT_EQ(updates[1].widthFraction, 0.02f);
    EXPECT_FLOAT_EQ(updates[1].heightFraction, 0.02f);
    EXPECT_FLOAT_EQ(updates[1].hotspotX, 0.0f);
    EXPECT_EQ(tracker->knownImages().size(), 1u) << "an image that is not there is not cached";
}

TEST_F(CursorTrackerTest, ReportsOnlyChangesAndAgainAfterARestart) {
    tracker->start(1, 120);
    advance(Clock::Duration::zero());
    advance(std::chrono::milliseconds(50));
    EXPECT_EQ(updates.size(), 1u);
    tracker->stop();
    tracker->start(1, 120);
    advance(Clock::Duration::zero());
    EXPECT_EQ(updates.size(), 2u) << "the first sample after a start is reported";
    EXPECT_EQ(updates[0], updates[1]);
}

TEST_F(CursorTrackerTest, EachImageIsSentOnceBeforeTheFirstUpdateNamingIt) {
    const CursorImage arrow = solidImage(16, 16, 0, 0, 0xFF000000);
    const CursorImage beam = solidImage(8, 20, 4, 10, 0xFFFFFFFF);
    cursor->image = arrow;
    tracker->start(1, 120);
    advance(Clock::Duration::zero());
    cursor->image = beam;
    cursor->seed = 2;
    advance(std::chrono::milliseconds(10));
    cursor->image = arrow;
    cursor->seed = 3; // a new cursor object with the same pixels
    advance(std::chrono::milliseconds(10));
    const std::string arrowID = std::to_string(CursorTracker::imageID(arrow));
    const std::string beamID = std::to_string(CursorTracker::imageID(beam));
    EXPECT_EQ(order, (std::vector<std::string>{"image " + arrowID, "update " + arrowID, "image " + beamID,
                                               "update " + beamID, "update " + arrowID}));
    EXPECT_EQ(tracker->knownImages().size(), 2u);
}

TEST_F(CursorTrackerTest, AnUnchangedSeedCostsNoImageWorkAndNoSeedMeansLookingEveryTime) {
    tracker->start(1, 100);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(cursor->imageReads, 1);
    cursor->seed.reset();
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(cursor->imageReads, 11);
}

TEST_F(CursorTrackerTest, SamplesAtTheRequestedRateAndOnceASecondForZero) {
    struct Case {
        int hz;
        int samplesInOneSecond;
    };
    for (const Case& c : {Case{120, 121}, Case{0, 2}, Case{-3, 2}, Case{1, 2}}) {
        SCOPED_TRACE(c.hz);
        cursor->locationReads = 0;
        tracker->start(1, c.hz);
        advance(std::chrono::seconds(1)); // samples at 0 and at every interval up to and including 1 s
        EXPECT_EQ(cursor->locationReads, c.samplesInOneSecond);
        tracker->stop();
        advance(std::chrono::seconds(1));
        EXPECT_EQ(cursor->locationReads, c.samplesInOneSecond) << "stopped";
    }
}

TEST_F(CursorTrackerTest, SkipsSamplesWithoutBoundsOrLocation) {
    displays->setBounds(1, DisplayRect{0, 0, 0, 1080});
    tracker->start(1, 120);
    advance(std::chrono::milliseconds(20));
    cursor->location.reset();
    displays->setBounds(1, DisplayRect{0, 0, 1920, 1080});
    advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(updates.empty());
    tracker->start(2, 120); // no such display
    advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(updates.empty());
}

TEST_F(CursorTrackerTest, ResendAndKnownImages) {
    EXPECT_TRUE(tracker->knownImages().empty());
    tracker->resendCurrentPosition();
    drain();
    EXPECT_TRUE(updates.empty());
    tracker->start(1, 120);
    advance(Clock::Duration::zero());
    tracker->resendCurrentPosition();
    drain();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], updates[1]);
    const auto known = tracker->knownImages();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].first, updates[0].imageID);
    EXPECT_EQ(known[0].second, *CursorTracker::pngData(*cursor->image));
}

TEST_F(CursorTrackerTest, ATimerFiringAfterTheTrackerIsGoneDoesNothing) {
    tracker->start(1, 120);
    tracker.reset();
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(updates.empty());
}

} // namespace
} // namespace quillmoor
