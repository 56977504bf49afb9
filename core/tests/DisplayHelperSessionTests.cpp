#include "core/display/DisplayHelperSession.hpp"
#include "core/display/WindowCarrier.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/Eventually.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <mutex>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Recorder;
using testing::ScopedEnv;
using testing::TempFolder;

const DisplayGeometry small{1280, 800, 1, 60};
const DisplayGeometry other{1024, 768, 1, 60};
// Table cases leave this much virtual time between them, so neither the minimum restart interval nor the churn
// guard carries over from one case to the next.
constexpr auto churnWindow = std::chrono::seconds(11);

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder)) ++count;
        closedir(folder);
    }
    return count;
}

bool processExists(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

struct Change {
    std::optional<HelperDisplay> display;
    std::optional<std::string> error;
};

TEST(DisplayHelperPath, IsTheVariableUnchangedElseBesideThisExecutable) {
    {
        ScopedEnv variable("QUILLMOOR_DISPLAYD", std::string("relative/helper "));
        EXPECT_EQ(DisplayHelperSession::defaultHelperPath(), "relative/helper ");
    }
    ScopedEnv variable("QUILLMOOR_DISPLAYD", std::nullopt);
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(DisplayHelperSession::defaultHelperPath(), (self.parent_path() / "quillmoor-displayd").string());
}

// A session with a manual clock whose helper is a small shell script standing in for quillmoor-displayd. Each
// script writes its pid and arguments beside itself, so tests can tell helpers apart and see what was passed.
class HelperSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The worker pool's own descriptors exist before counting.
        SerialQueue warm("warm");
        runAndWait(warm, [] {});
        descriptorsBefore = openDescriptors();
        session = DisplayHelperSession::create(0.25, 1.0, 8.0, clock);
        DisplayHelperSession::Settings settings;
        settings.onChanged = [this](const std::optional<HelperDisplay>& display,
                                    const std::optional<HelperError>& error) {
            changes.add({display, error ? std::optional<std::string>(error->what()) : std::nullopt});
        };
        settings.onChurnDetected = [this](int count) { churns.add(count); };
        settings.onHelperCrashed = [this](std::int32_t status) { crashes.add(status); };
        session->configure(std::move(settings));
    }

    void TearDown() override {
        session->shutdown();
        session.reset();
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << "descriptors leaked";
    }

    void useHelper(const std::string& body, unsigned mode = 0755) {
        const std::string path = helperPath();
        std::filesystem::remove(path + ".pid");
        testing::writeText(path, "#!/bin/sh\necho $$ > \"$0.pid\"\necho \"$@\" > \"$0.args\"\n" + body + "\n");
        chmod(path.c_str(), mode);
    }
    std::string helperPath() const { return (folder.path() / "helper").string(); }
    // The pid of the last helper started (0 before it wrote it).
    pid_t helperPid() const { return pid_t(std::atoi(testing::fileText(helperPath() + ".pid").c_str())); }
    std::string helperArguments() const { return testing::fileText(helperPath() + ".args"); }

    std::size_t changeCount() { return changes.size(); }
    Change waitForChange(std::size_t number) {
        const std::optional<Change> change = changes.at(number - 1);
        EXPECT_TRUE(change) << "change " << number << " never came";
        return change.value_or(Change{});
    }
    void waitForTimer() {
        EXPECT_TRUE(eventually([&] { return clock->pendingTimers() > 0; })) << "nothing waits on the clock";
    }
    // The request's debounce, then the launch.
    void requestAndLaunch(const DisplayGeometry& geometry) {
        session->request(geometry);
        waitForTimer();
        clock->advance(250ms);
    }

    TempFolder folder;
    ScopedEnv helperVariable{"QUILLMOOR_DISPLAYD", helperPath()};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<DisplayHelperSession> session;
    std::size_t descriptorsBefore = 0;
    Recorder<Change> changes;
    Recorder<int> churns;
    Recorder<int> crashes;
};

TEST_F(HelperSessionTest, ReadsTheHandshakeLineIntoADisplayOrTheMatchingError) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<HelperDisplay> display;
        std::string error;
    };
    const Case cases[] = {
        {"ok", R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)", HelperDisplay{7, 1, small, 1280, 800}, ""},
        {"ok, every field",
         R"(echo '{"pointHeight":400,"ok":true,"displayID":9,"grantedScale":2,"pointWidth":640}'; exec cat >/dev/null)",
         HelperDisplay{9, 2, small, 640, 400}, ""},
        {"missing id", R"(echo '{"ok":true}'; exec cat >/dev/null)", std::nullopt,
         "quillmoor-displayd: unknown error"},
        {"failure line",
         "echo '{\"ok\":false,\"displayID\":0,\"grantedScale\":1,\"pointWidth\":0,\"pointHeight\":0,"
         "\"error\":\"virtual display unavailable on this X server\"}'; exit 1",
         std::nullopt, "quillmoor-displayd: virtual display unavailable on this X server"},
        {"nothing", "exit 0", std::nullopt, "unreadable handshake from quillmoor-displayd: "},
        {"not JSON", "echo ready; exec cat >/dev/null", std::nullopt,
         "unreadable handshake from quillmoor-displayd: ready"},
        {"not UTF-8", R"(printf '\377\n'; exec cat >/dev/null)", std::nullopt,
         "quillmoor-displayd did not report a display in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->shutdown();
        changes.clear();
        useHelper(c.body);
        requestAndLaunch(small);
        const Change change = waitForChange(1);
        EXPECT_EQ(change.display, c.display);
        EXPECT_EQ(change.error.value_or(""), c.error);
        EXPECT_EQ(helperArguments(), "--point-width 1280 --point-height 800 --scale 1 --refresh 60\n");
        EXPECT_EQ(session->current(), c.display);
        const pid_t pid = helperPid();
        EXPECT_EQ(processExists(pid), c.display.has_value()) << "a failed helper must not keep running";
        session->shutdown();
        EXPECT_FALSE(processExists(pid));
        clock->advance(churnWindow);
    }
}

TEST_F(HelperSessionTest, AMissingOrUnusableHelperFailsTheLaunch) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string error;
    };
    const Case cases[] = {
        {"absent", [] {}, "quillmoor-displayd not found at " + helperPath()},
        {"not executable", [&] { useHelper("exit 0", 0644); }, "quillmoor-displayd not found at " + helperPath()},
        {"a folder",
         [&] {
             std::filesystem::remove(helperPath());
             std::filesystem::create_directory(helperPath());
         },
         "quillmoor-displayd not found at " + helperPath()},
        {"not a program",
         [&] {
             std::filesystem::remove_all(helperPath());
             testing::writeText(helperPath(), "just text\n");
             chmod(helperPath().c_str(), 0755);
         },
         "could not launch quillmoor-displayd: Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const std::size_t before = changeCount();
        requestAndLaunch(small);
        const Change change = waitForChange(before + 1);
        EXPECT_FALSE(change.display.has_value());
        EXPECT_EQ(change.error.value_or(""), c.error);
        clock->advance(churnWindow);
    }
}

TEST_F(HelperSessionTest, AHelperThatNeverAnswersIsStoppedAfterEightSeconds) {
    struct Case {
        const char* name;
        std::string body;
        bool ignoresTerminate;
    };
    const Case cases[] = {
        {"silent", "exec sleep 1000", false},
        {"silent and deaf to the terminate signal", "trap '' TERM\nexec sleep 1000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->shutdown();
        useHelper(c.body);
        const std::size_t before = changeCount();
        requestAndLaunch(small);
        waitForTimer();
        // The script has set itself up once it became `sleep`.
        ASSERT_TRUE(eventually(
            [&] { return testing::fileText("/proc/" + std::to_string(helperPid()) + "/comm") == "sleep\n"; }));
        clock->advance(7900ms);
        EXPECT_EQ(changeCount(), before) << "gave up before eight seconds";
        clock->advance(100ms);
        if (c.ignoresTerminate) {
            // The terminate signal goes unanswered for two seconds; then the helper is killed, not left behind.
            waitForTimer();
            EXPECT_TRUE(processExists(helperPid()));
            clock->advance(2s);
        }
        const Change change = waitForChange(before + 1);
        EXPECT_EQ(change.error.value_or(""), "quillmoor-displayd did not report a display in time");
        EXPECT_FALSE(processExists(helperPid()));
        clock->advance(churnWindow);
    }
}

TEST_F(HelperSessionTest, AHelperThatExitsOnItsOwnIsReportedAndRestartedForTheSameGeometry) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(pid_t)> end;
        int status;
    };
    const Case cases[] = {
        {"killed from outside", R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)",
         [](pid_t pid) { kill(pid, SIGKILL); }, SIGKILL},
        {"exits with a status", R"(echo '{"ok":true,"displayID":7}'; exit 3)", [](pid_t) {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->shutdown();
        changes.clear();
        crashes.clear();
        useHelper(c.body);
        requestAndLaunch(small);
        ASSERT_TRUE(waitForChange(1).display.has_value());
        const pid_t first = helperPid();
        useHelper(R"(echo '{"ok":true,"displayID":8}'; exec cat >/dev/null)");
        c.end(first);
        ASSERT_TRUE(crashes.waitForCount(1));
        EXPECT_EQ(crashes.all(), std::vector<int>{c.status});
        EXPECT_FALSE(session->current().has_value());
        waitForTimer();
        clock->advance(999ms);
        EXPECT_EQ(changeCount(), 1u) << "restarted before one second";
        clock->advance(1ms);
        const Change restarted = waitForChange(2);
        EXPECT_EQ(restarted.display, (HelperDisplay{8, 1, small, 1280, 800}));
        EXPECT_NE(helperPid(), first);
        clock->advance(churnWindow);
    }
}

TEST_F(HelperSessionTest, DebouncesAndSpacesHelperStarts) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    const pid_t shown = helperPid();

    // Other, then back to the shown geometry, within the debounce: nothing is replaced.
    session->request(other);
    clock->advance(100ms);
    session->request(small);
    session->current();
    clock->advance(3s);
    session->current();
    EXPECT_EQ(changeCount(), 1u);
    EXPECT_EQ(helperPid(), shown);

    // 0.3 s after a start, with a minimum of 1 s between starts: 0.25 + 0.7 s.
    session->shutdown();
    changes.clear();
    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    clock->advance(300ms);
    session->request(other);
    waitForTimer();
    clock->advance(940ms);
    session->current();
    EXPECT_EQ(changeCount(), 1u) << "replaced too early";
    clock->advance(10ms);
    EXPECT_EQ(waitForChange(2).display->geometry, other);
}

TEST_F(HelperSessionTest, TooManyReplacementsArePausedAndReportedUntilTheCooldownEnds) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    const DisplayGeometry shapes[] = {{1280, 800, 1, 60}, {1024, 768, 1, 60}, {800, 600, 1, 60}, {640, 480, 1, 60}};
    requestAndLaunch(shapes[0]);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    for (int i = 1; i < 3; ++i) {
        session->request(shapes[i]);
        waitForTimer();
        clock->advance(1250ms);
        ASSERT_EQ(waitForChange(std::size_t(i) + 1).display->geometry, shapes[i]);
    }
    const pid_t third = helperPid();
    // A refusal is no display change: the owner hears of the churn once and of nothing else, and the running
    // helper keeps its display.
    const auto expectRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        session->request(shapes[3]);
        waitForTimer();
        clock->advance(1250ms);
        EXPECT_EQ(session->current()->geometry, shapes[2]);
        EXPECT_EQ(changeCount(), 3u);
        EXPECT_EQ(helperPid(), third);
        EXPECT_TRUE(processExists(third));
        EXPECT_EQ(churns.all(), std::vector<int>{3});
    };
    expectRefused("the fourth replacement");
    clock->advance(20s);
    expectRefused("20 s later");

    clock->advance(11s);
    session->request(shapes[3]);
    waitForTimer();
    clock->advance(250ms);
    const Change resumed = waitForChange(4);
    EXPECT_FALSE(resumed.error.has_value());
    EXPECT_EQ(resumed.display->geometry, shapes[3]);
    EXPECT_EQ(churns.all(), std::vector<int>{3});
}

TEST_F(HelperSessionTest, AfterWakeTheHelperIsReplacedForTheSameGeometry) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    session->refreshAfterWake();
    session->current();
    EXPECT_EQ(changeCount(), 0u) << "nothing to refresh before a request";

    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    const pid_t before = helperPid();
    useHelper(R"(echo '{"ok":true,"displayID":8}'; exec cat >/dev/null)");
    session->refreshAfterWake();
    EXPECT_EQ(waitForChange(2).display, (HelperDisplay{8, 1, small, 1280, 800}));
    EXPECT_FALSE(processExists(before)) << "the old helper is stopped before the new one starts";
}

TEST_F(HelperSessionTest, ShutdownWhileAReplacementIsPendingRunsNothing) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    session->request(small);
    waitForTimer();
    session->shutdown();
    clock->advance(5s);
    session->current();
    EXPECT_EQ(changeCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(helperPath() + ".pid"));
}

TEST_F(HelperSessionTest, GeometriesOutsideTheLimitsAreRefusedWithoutStartingAHelperOrAChange) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    session->request({1280, 800, 1, 0});
    session->request({100000, 800, 1, 60});
    EXPECT_EQ(session->current(), std::nullopt);
    EXPECT_EQ(changeCount(), 0u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
    EXPECT_FALSE(std::filesystem::exists(helperPath() + ".pid"));

    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    const pid_t running = helperPid();
    session->request({small.pointWidth, small.pointHeight, 5, 60});
    EXPECT_EQ(session->current()->geometry, small) << "the display held stays";
    EXPECT_EQ(clock->pendingTimers(), 0u);
    EXPECT_EQ(changeCount(), 1u);
    EXPECT_EQ(helperPid(), running);
}

TEST_F(HelperSessionTest, ADroppedSessionStillEndsItsHelper) {
    useHelper(R"(trap '' TERM; echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    // The report of the change may still be running on the session's queue, holding the session; once the
    // queue has answered, this test holds the last reference.
    session->current();
    const pid_t pid = helperPid();
    session.reset();
    EXPECT_FALSE(processExists(pid));
    session = DisplayHelperSession::create(0.25, 1.0, 8.0, clock);
}

// Windows on the replaced display are snapshotted before the helper stops and moved 0.4 s after the new one.
class RecordingCarrier final : public WindowCarrier {
public:
    Recorder<std::string> calls;

    std::optional<DisplayRect> displayBounds(std::uint32_t displayID) override {
        record("bounds " + std::to_string(displayID));
        return DisplayRect{1920, 0, double(displayID * 100), 800};
    }
    std::size_t snapshot(const DisplayRect& bounds) override {
        record("snapshot " + std::to_string(int(bounds.width)));
        return 2;
    }
    std::size_t restore(const DisplayRect& from, const DisplayRect& to) override {
        record("restore " + std::to_string(int(from.width)) + " -> " + std::to_string(int(to.width)));
        return 1;
    }

private:
    void record(std::string call) { calls.add(std::move(call)); }
};

TEST_F(HelperSessionTest, CarriesWindowsFromTheReplacedDisplayToTheNewOne) {
    auto carrier = std::make_shared<RecordingCarrier>();
    std::atomic<int> willReplace = 0;
    std::mutex mutex;
    std::optional<std::pair<std::size_t, std::size_t>> restored;
    DisplayHelperSession::Settings settings;
    settings.onChanged = [this](const std::optional<HelperDisplay>& display, const std::optional<HelperError>&) {
        changes.add({display, std::nullopt});
    };
    settings.windowCarrier = carrier;
    settings.willReplaceDisplay = [&] { ++willReplace; };
    settings.onWindowsRestored = [&](std::size_t seen, std::size_t moved) {
        std::lock_guard lock(mutex);
        restored.emplace(seen, moved);
    };
    session->configure(settings);
    auto restoredNow = [&] {
        std::lock_guard lock(mutex);
        return restored;
    };

    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    EXPECT_EQ(willReplace, 0);

    useHelper(R"(echo '{"ok":true,"displayID":9}'; exec cat >/dev/null)");
    session->request(other);
    waitForTimer();
    clock->advance(1250ms);
    waitForChange(2);
    waitForTimer();
    clock->advance(399ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(restoredNow().has_value()) << "windows moved before the new display settled";
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return restoredNow().has_value(); }));
    EXPECT_EQ(willReplace, 1);
    EXPECT_EQ(*restoredNow(), (std::pair<std::size_t, std::size_t>{2, 1}));
    EXPECT_EQ(carrier->calls.all(), (std::vector<std::string>{"bounds 7", "snapshot 700", "bounds 9", "restore 700 -> 900"}));
}

/// A session whose owner arranges the desktop around each new display (moving it to the origin, say) and says when
/// it has, as the host engine's does.
class ArrangedCarryTest : public HelperSessionTest {
protected:
    void SetUp() override {
        HelperSessionTest::SetUp();
        DisplayHelperSession::Settings settings;
        settings.onChanged = [this](const std::optional<HelperDisplay>& display, const std::optional<HelperError>&) {
            changes.add({display, std::nullopt});
        };
        settings.onHelperCrashed = [this](std::int32_t status) { crashes.add(status); };
        settings.windowCarrier = carrier;
        settings.carryAfterArrangement = true;
        settings.willReplaceDisplay = [this] { ++willReplace; };
        settings.onWindowsRestored = [this](std::size_t seen, std::size_t moved) { restored.add({seen, moved}); };
        session->configure(settings);
    }

    std::shared_ptr<RecordingCarrier> carrier = std::make_shared<RecordingCarrier>();
    Recorder<std::pair<std::size_t, std::size_t>> restored;
    std::atomic<int> willReplace = 0;
};

// Only once the owner has arranged the new display are its bounds read and the windows carried, so that they land
// where it now is.
TEST_F(ArrangedCarryTest, CarriesWindowsOnceTheOwnerHasArrangedTheNewDisplay) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    session->displayArranged(7);
    useHelper(R"(echo '{"ok":true,"displayID":9}'; exec cat >/dev/null)");
    session->request(other);
    waitForTimer();
    clock->advance(1250ms);
    waitForChange(2);
    // Once the queue has answered, the replacement is over.
    session->current();
    EXPECT_EQ(carrier->calls.all(), (std::vector<std::string>{"bounds 7", "snapshot 700"}));

    session->displayArranged(7);
    session->displayArranged(9);
    waitForTimer();
    clock->advance(400ms);
    EXPECT_EQ(restored.at(0), (std::pair<std::size_t, std::size_t>{2, 1}));
    EXPECT_EQ(carrier->calls.all(),
              (std::vector<std::string>{"bounds 7", "snapshot 700", "bounds 9", "restore 700 -> 900"}));
    session->displayArranged(9);
    session->current();
    EXPECT_EQ(restored.size(), 1u) << "the windows were carried once";
}

// A helper that dies leaves its display to the window system until the next helper lets it go, and the window
// manager pushes the windows about as soon as it goes: they are noted as the helper dies, the owner hears that the
// display will be replaced as for any replacement, and they are carried onto the display of the restarted helper.
TEST_F(ArrangedCarryTest, ADeadHelpersWindowsAreNotedAsItDiesAndCarriedOntoTheRestartedDisplay) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exec cat >/dev/null)");
    requestAndLaunch(small);
    ASSERT_TRUE(waitForChange(1).display.has_value());
    session->displayArranged(7);
    const pid_t first = helperPid();
    ASSERT_GT(first, 0);
    useHelper(R"(echo '{"ok":true,"displayID":8}'; exec cat >/dev/null)");
    kill(first, SIGKILL);
    ASSERT_TRUE(crashes.waitForCount(1));
    session->current();
    EXPECT_EQ(carrier->calls.all(), (std::vector<std::string>{"bounds 7", "snapshot 700"})) << "noted as it died";
    EXPECT_EQ(willReplace, 0);

    waitForTimer();
    clock->advance(1s);
    ASSERT_EQ(waitForChange(2).display, (HelperDisplay{8, 1, small, 1280, 800}));
    EXPECT_EQ(willReplace, 1);
    session->displayArranged(8);
    waitForTimer();
    clock->advance(400ms);
    EXPECT_EQ(restored.at(0), (std::pair<std::size_t, std::size_t>{2, 1}));
    EXPECT_EQ(carrier->calls.all(),
              (std::vector<std::string>{"bounds 7", "snapshot 700", "bounds 8", "restore 700 -> 800"}));
}

} // namespace
} // namespace quillmoor
