// The screenshot tool's latency inside the server: from the toolbox's screenshot() call to its answer with the
// PNG (capture, scaling to the screenshot grid, encoding), on a private 1280 × 800 Xvfb showing a busy picture.
// The baseline is `scrot` taking a PNG of the same screen, run in the same benchmark. Each runs on a quiet
// machine and again while another process keeps four cores busy, and reports its p50 and p95 in
// milliseconds as counters.
//
// And what asking for the agents' own display costs where it cannot be made (Xvfb has no spare output): the
// screenshot tool and a pointer move through the toolbox wired as the program wires it (the agent service's
// hooks over the agents' display), with the setting on and off, the two taken in turns in one run.

#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "bench/BusyCores.hpp"
#include "core/agents/AgentAction.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolboxHooks.hpp"
#include "core/agents/DesktopToolbox.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/TestFolder.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>


#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace quillmoor;

constexpr int width = 1280;
constexpr int height = 800;

// A private Xvfb for the whole run, showing a window of title bars and lines of text-like glyphs.
class BusyScreen {
public:
    BusyScreen() {
        try {
            server_.emplace(testing::PrivateXServer::Kind::xvfb, width, height);
        } catch (const std::exception&) {
            return;
        }
        display_ = server_->displayName();
        paint();
    }
    ~BusyScreen() {
        if (connection_) xcb_disconnect(connection_);
    }
    const std::string& display() const { return display_; }

private:
    void paint() {
        connection_ = xcb_connect(display_.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window);
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc, window, 0, nullptr);
        // Window-like bands: a gradient title bar, then light rows of dark "text" whose glyphs vary along the
        // line, as a page of writing does.
        std::vector<std::uint8_t> rows(std::size_t(width) * 40 * 4);
        for (int band = 0; band < height / 40; ++band) {
            for (int y = 0; y < 40; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = &rows[(std::size_t(y) * width + std::size_t(x)) * 4];
                    const int glyph = (x / 8 * 7 + band * 13) % 23;
                    const bool ink = y % 20 > 4 && y % 20 < 16 && ((glyph >> ((x + y) % 5)) & 1) && (x % 8) != 0;
                    const bool title = band % 6 == 0;
                    p[0] = ink ? 30 : title ? std::uint8_t(120 + x * 100 / width) : 245;
                    p[1] = ink ? 30 : title ? std::uint8_t(80 + y * 2) : 245;
                    p[2] = ink ? 40 : title ? 60 : 240;
                    p[3] = 0;
                }
            }
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, 40, 0, std::int16_t(band * 40), 0,
                          24, std::uint32_t(rows.size()), rows.data());
        }
        xcb_aux_sync(connection_);
    }
    static void xcb_aux_sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    std::optional<testing::PrivateXServer> server_;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
};

BusyScreen& busyScreen() {
    static BusyScreen screen;
    return screen;
}

void reportPercentiles(benchmark::State& state, std::vector<double> millis) {
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

void BM_ScreenshotToolInServer(benchmark::State& state, bool busy) {
    if (busyScreen().display().empty()) return state.SkipWithError("Xvfb did not start");
    std::optional<bench::BusyCores> load;
    if (busy && !load.emplace().ok()) return state.SkipWithError("the load did not start");
    const auto desktop = X11Desktop::open(busyScreen().display());
    DesktopToolbox::Environment environment;
    environment.displays = desktop->displayList();
    environment.snapshotter = desktop->snapshotter();
    environment.poster = desktop->eventPoster();
    environment.workspace = desktop->appWorkspace();
    const auto toolbox = DesktopToolbox::make(environment, AgentToolboxHooks{});
    std::vector<double> millis;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto answered = std::make_shared<std::promise<std::size_t>>();
        toolbox->screenshot([answered](std::optional<AgentScreenshot> shot, std::exception_ptr) {
            answered->set_value(shot ? shot->png.size() : 0);
        });
        auto future = answered->get_future();
        // Far above any screenshot's time: only a lost answer gets there.
        bytes = future.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? future.get() : 0;
        if (bytes == 0) return state.SkipWithError("a screenshot failed");
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["png_kB"] = double(bytes) / 1000;
    reportPercentiles(state, std::move(millis));
}
BENCHMARK_CAPTURE(BM_ScreenshotToolInServer, quiet, false)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK_CAPTURE(BM_ScreenshotToolInServer, four_cores_busy, true)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ScrotBaseline(benchmark::State& state, bool busy) {
    if (busyScreen().display().empty()) return state.SkipWithError("Xvfb did not start");
    std::optional<bench::BusyCores> load;
    if (busy && !load.emplace().ok()) return state.SkipWithError("the load did not start");
    const std::string command =
        "DISPLAY=" + busyScreen().display() + " scrot -o /tmp/quillmoor-scrot-bench.png >/dev/null 2>&1";
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("scrot failed");
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ::unlink("/tmp/quillmoor-scrot-bench.png");
    reportPercentiles(state, std::move(millis));
}
BENCHMARK_CAPTURE(BM_ScrotBaseline, quiet, false)->Unit(benchmark::kMillisecond)->Iterations(60);

// The toolbox the agent service makes for the program, with the agents' display of the setting given.
class ProgramToolbox {
public:
    ProgramToolbox(const std::shared_ptr<X11Desktop>& desktop, bool ownDisplay, const std::filesystem::path& folder)
        : tokens_(folder) {
        AgentService::Environment environment;
        environment.tokens = &tokens_;
        environment.socketPath = (folder / (ownDisplay ? "own.sock" : "main.sock")).string();
        environment.makeToolbox = [this, desktop](AgentToolboxHooks hooks) {
            toolbox_ = desktopToolboxFactory(desktop, nullptr, nullptr)(std::move(hooks));
            return toolbox_;
        };
        environment.makeDisplay = desktopDisplayFactory(desktop);
        service_ = AgentService::make(true, ownDisplay, [] { return false; }, environment);
    }
    ~ProgramToolbox() { service_->display()->giveBack("Vantory Server quitting"); }

    /// Milliseconds from the call to its answer; none when it failed or gave no answer.
    std::optional<double> timeCall(bool screenshot) {
        const auto start = std::chrono::steady_clock::now();
        auto answered = std::make_shared<std::promise<bool>>();
        if (screenshot) {
            toolbox_->screenshot([answered](std::optional<AgentScreenshot> shot, std::exception_ptr) {
                answered->set_value(shot && !shot->png.empty());
            });
        } else {
            toolbox_->perform(AgentAction::MovePointer{640, 400}, {},
                              [answered](std::optional<std::string>, std::exception_ptr error) {
                                  answered->set_value(!error);
                              });
        }
        auto future = answered->get_future();
        // Far above any call's time: only a lost answer gets there.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready || !future.get())
            return std::nullopt;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    AgentTokens tokens_;
    std::shared_ptr<AgentToolbox> toolbox_;
    std::shared_ptr<AgentService> service_;
};

double percentile(std::vector<double> values, std::size_t percent) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

void BM_AgentsOwnDisplayWhereNoneCanBeMade(benchmark::State& state, bool screenshot) {
    if (busyScreen().display().empty()) return state.SkipWithError("Xvfb did not start");
    testing::TempFolder folder;
    const auto desktop = X11Desktop::open(busyScreen().display());
    ProgramToolbox ownDisplay(desktop, true, folder.path());
    ProgramToolbox mainDisplay(desktop, false, folder.path());
    std::vector<double> withOwn, withMain;
    bool ownFirst = true;
    for (auto _ : state) {
        // In turns, each first every other time, so that neither way meets a machine the other has warmed.
        for (ProgramToolbox* toolbox :
             ownFirst ? std::array{&ownDisplay, &mainDisplay} : std::array{&mainDisplay, &ownDisplay}) {
            const auto millis = toolbox->timeCall(screenshot);
            if (!millis) return state.SkipWithError(screenshot ? "a screenshot failed" : "a pointer move failed");
            (toolbox == &ownDisplay ? withOwn : withMain).push_back(*millis);
        }
        ownFirst = !ownFirst;
    }
    state.counters["own_p50_ms"] = percentile(withOwn, 50);
    state.counters["own_p95_ms"] = percentile(withOwn, 95);
    state.counters["main_p50_ms"] = percentile(withMain, 50);
    state.counters["main_p95_ms"] = percentile(withMain, 95);
    state.counters["ratio_p50"] = percentile(withOwn, 50) / percentile(withMain, 50);
}
BENCHMARK_CAPTURE(BM_AgentsOwnDisplayWhereNoneCanBeMade, screenshot, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_AgentsOwnDisplayWhereNoneCanBeMade, move_pointer, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1000);
BENCHMARK_CAPTURE(BM_ScrotBaseline, four_cores_busy, true)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
