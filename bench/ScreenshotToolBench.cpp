// The screenshot tool's latency inside the server: from the toolbox's screenshot() call to its answer with the
// PNG (capture, scaling to the screenshot grid, encoding), on a private 1280 × 800 Xvfb showing a busy picture.
// The baseline is `scrot` taking a PNG of the same screen, run in the same benchmark. Each runs on a quiet
// machine and again while another process keeps four cores busy, and reports its p50 and p95 in
// milliseconds as counters.

#include "bench/BusyCores.hpp"
#include "core/agents/AgentToolboxHooks.hpp"
#include "core/agents/DesktopToolbox.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/PrivateXServer.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>


#include <algorithm>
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
BENCHMARK_CAPTURE(BM_ScrotBaseline, four_cores_busy, true)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
