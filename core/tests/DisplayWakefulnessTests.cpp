#include "core/power/DisplayWakefulness.hpp"
#include "testing/FakePower.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmoor {
namespace {

using testing::FakePower;

class DisplayWakefulnessTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    // Before the object: dropping it still reports.
    std::vector<std::string> messages;
    std::optional<DisplayWakefulness> wakefulness{std::in_place, power};

    void SetUp() override {
        wakefulness->setOnChange([this](const std::string& m) { messages.push_back(m); });
    }
};

constexpr const char* holding = "holding the display awake while a client is connected";
constexpr const char* released = "released the display sleep assertion";

TEST_F(DisplayWakefulnessTest, BeginTakesBothAssertionsOnceAndEndReleasesThem) {
    wakefulness->begin("Vantory viewer");
    wakefulness->begin("Vantory viewer");
    EXPECT_TRUE(wakefulness->isHeld());
    wakefulness->end();
    wakefulness->end();
    EXPECT_FALSE(wakefulness->isHeld());
    EXPECT_EQ(power->calls, (std::vector<std::string>{
                                "activity Vantory viewer",
                                "create PreventUserIdleDisplaySleep Vantory viewer -> 100",
                                "create PreventUserIdleSystemSleep Vantory viewer -> 101",
                                "release 100",
                                "release 101",
                            }));
    EXPECT_EQ(messages, (std::vector<std::string>{holding, released}));
}

TEST_F(DisplayWakefulnessTest, EndWithoutBeginDoesNothing) {
    wakefulness->end();
    EXPECT_TRUE(power->calls.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(DisplayWakefulnessTest, BeginAfterEndTakesFreshAssertions) {
    wakefulness->begin("a");
    wakefulness->end();
    wakefulness->begin("b");
    EXPECT_EQ(messages, (std::vector<std::string>{holding, released, holding}));
    EXPECT_EQ(power->calls.back(), "create PreventUserIdleSystemSleep b -> 103");
}

TEST_F(DisplayWakefulnessTest, ARefusedDisplayAssertionIsReportedWithItsSignedStatusAndNotRetried) {
    struct Case {
        std::int32_t status;
        const char* message;
    } cases[] = {
        {-536870201, "could not hold the display awake (-536870201); it may sleep and the client will see black"},
        {7, "could not hold the display awake (7); it may sleep and the client will see black"},
    };
    for (const auto& c : cases) {
        power->calls.clear();
        messages.clear();
        power->displayStatus = c.status;
        wakefulness->begin("r");
        wakefulness->begin("r");
        ASSERT_EQ(messages, std::vector<std::string>{c.message});
        wakefulness->end();
        EXPECT_EQ(messages.back(), released);
        EXPECT_EQ(power->calls.back(), "release " + std::to_string(power->nextID - 1)) << "only the system one";
        EXPECT_EQ(std::count_if(power->calls.begin(), power->calls.end(),
                                [](auto& call) { return call.rfind("release", 0) == 0; }),
                  1);
    }
}

TEST_F(DisplayWakefulnessTest, ARefusedSystemAssertionGoesUnreportedAndIsNotReleased) {
    power->systemStatus = -2;
    wakefulness->begin("s");
    wakefulness->end();
    EXPECT_EQ(messages, (std::vector<std::string>{holding, released}));
    EXPECT_EQ(power->calls.back(), "release 100");
}

TEST_F(DisplayWakefulnessTest, AnEndThatOvertakesABeginLeavesNoAssertionBehind) {
    struct Case {
        const char* name;
        bool beginAgain;
    } cases[] = {{"end", false}, {"end then begin", true}};
    for (const auto& c : cases) {
        power->calls.clear();
        power->duringSystemCreate = [&] {
            wakefulness->end();
            if (c.beginAgain) wakefulness->begin("second");
        };
        wakefulness->begin("first");
        wakefulness->end();
        std::multiset<std::string> created, released;
        for (const auto& call : power->calls) {
            if (call.rfind("create", 0) == 0) created.insert(call.substr(call.rfind(' ') + 1));
            if (call.rfind("release", 0) == 0) released.insert(call.substr(call.rfind(' ') + 1));
        }
        EXPECT_EQ(created, released) << c.name;
        EXPECT_FALSE(wakefulness->isHeld()) << c.name;
    }
}

TEST_F(DisplayWakefulnessTest, DroppingItReleasesWhatItHolds) {
    wakefulness->begin("d");
    wakefulness.reset();
    EXPECT_EQ(messages, (std::vector<std::string>{holding, released}));
    EXPECT_EQ(power->calls.back(), "release 101");
}

TEST_F(DisplayWakefulnessTest, ActivityIsDeclaredHeldOrNot) {
    wakefulness->noteActivity("input");
    wakefulness->begin("x");
    wakefulness->noteActivity("input");
    EXPECT_EQ(std::count(power->calls.begin(), power->calls.end(), "activity input"), 2);
    EXPECT_EQ(messages, std::vector<std::string>{holding});
}

} // namespace
} // namespace quillmoor
