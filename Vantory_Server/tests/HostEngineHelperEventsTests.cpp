// What the engine says when its display-helper session reports: a new display, a failed launch, a helper that
// died, a device changing its shape too often. The helper is a small shell script standing in for
// quillmoor-displayd, the session a real one in virtual time.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::logLine;

const std::string lastingHelper = R"(echo '{"ok":true,"displayID":5,"grantedScale":2,"pointWidth":1180,"pointHeight":820}'
exec cat >/dev/null)";

class HostEngineHelperEvents : public testing::HostEngineFixture {
protected:
    HostEngineHelperEvents() {
        HostConfiguration configuration = onFreePort();
        configuration.useVirtualDisplay = true;
        engine = makeEngine(configuration);
        engine->start();
        events_.take();
    }
    ~HostEngineHelperEvents() override {
        engine->displaySession()->shutdown();
        engine->stop();
    }

    /// Asks for `geometry` and, once the session has set its timer, lets the debounce (and `wait` in all) pass.
    void requestAndLaunch(const DisplayGeometry& geometry, Clock::Duration wait = 250ms) {
        engine->displaySession()->request(geometry);
        drainDisplaySession(*engine);
        clock_->advance(wait);
    }
    /// The log lines and display changes so far; the statistics ticks of virtual time are left out.
    std::vector<HostEvent> reports() {
        std::vector<HostEvent> kept;
        for (HostEvent& event : events_.take())
            if (!std::holds_alternative<HostEvent::Stats>(event.value)) kept.push_back(std::move(event));
        return kept;
    }

    std::shared_ptr<HostEngine> engine;
};

TEST_F(HostEngineHelperEvents, ADisplayIsToldByItsShapeAndAFailedLaunchByItsError) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<HostEvent> expected;
    };
    const Case cases[] = {
        {"a display at twice the scale", lastingHelper,
         {logLine("display now 1180\u00d7820 pt @2x (id 5)"), {HostEvent::DisplayChanged{"1180\u00d7820 pt @2x"}}}},
        {"a helper that reported no shape", R"(echo '{"ok":true,"displayID":9}'; exec cat >/dev/null)",
         {logLine("display now 1280\u00d7800 pt @1x (id 9)"), {HostEvent::DisplayChanged{"1280\u00d7800 pt @1x"}}}},
        {"the helper's own failure",
         R"(echo '{"ok":false,"error":"virtual display unavailable on this X server"}'; exit 1)",
         {logLine("display helper failed: quillmoor-displayd: virtual display unavailable on this X server")}},
        {"no handshake", "exit 0",
         {logLine("display helper failed: unreadable handshake from quillmoor-displayd: ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->displaySession()->shutdown();
        useHelper(c.body);
        requestAndLaunch({1280, 800, 1, 60});
        events_.awaitEvent(c.expected.back());
        EXPECT_EQ(reports(), c.expected);
        engine->displaySession()->shutdown();
        // Neither the restart spacing nor the churn count carries over to the next case.
        clock_->advance(11s);
    }
}

TEST_F(HostEngineHelperEvents, AHelperThatDiesIsLoggedAsRestarting) {
    useHelper(R"(echo '{"ok":true,"displayID":7}'; exit 3)");
    requestAndLaunch({1280, 800, 1, 60});
    events_.awaitEvent(logLine("display helper exited unexpectedly (status 3), restarting"));
    EXPECT_EQ(reports(), (std::vector<HostEvent>{logLine("display now 1280\u00d7800 pt @1x (id 7)"),
                                                 {HostEvent::DisplayChanged{"1280\u00d7800 pt @1x"}},
                                                 logLine("display helper exited unexpectedly (status 3), restarting")}));
}

// Three replacements within the session's window are the most; a fourth shape is refused with the churn line
// and the display of the third stays.
TEST_F(HostEngineHelperEvents, AShapeChangingTooOftenKeepsTheCurrentDisplay) {
    useHelper(R"(echo "{\"ok\":true,\"displayID\":5,\"pointWidth\":$2,\"pointHeight\":$4}"
exec cat >/dev/null)");
    const std::int64_t widths[] = {1024, 1100, 1180};
    Clock::Duration wait = 250ms;
    for (const std::int64_t width : widths) {
        requestAndLaunch({width, 800, 1, 60}, wait);
        // The display's change is reported after its line: wait for it, so that none is left over below.
        events_.awaitEvent({HostEvent::DisplayChanged{std::to_string(width) + "\u00d7800 pt @1x"}});
        // Later starts are spaced by the session's minimum interval as well.
        wait = 1250ms;
    }
    events_.take();
    const std::string churn =
        "client is changing geometry too often (more than 3 times in a short window); keeping the current display";
    requestAndLaunch({1280, 800, 1, 60}, wait);
    events_.awaitEvent(logLine(churn));
    drainDisplaySession(*engine);
    EXPECT_EQ(reports(), std::vector<HostEvent>{logLine(churn)});
    EXPECT_EQ(engine->displaySession()->current()->pointWidth, 1180);
}

} // namespace
} // namespace quillmoor
