// How long posting typed text takes: 50 characters (capitals, small letters, digits and punctuation) through
// the input injector and the X11 event poster as the agents' type tool posts them, without the pauses the tool
// leaves between characters; beside the same number of key presses and releases sent as plain XTest requests,
// each flushed, on the same private Xvfb. After each round the server is caught up, untimed.

#include "core/input/InputInjector.hpp"
#include "platform/runtime/SystemClock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/PrivateXServer.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xtest.h>

#include <cstdlib>
#include <string_view>

namespace {

using namespace quillmoor;

constexpr std::string_view text = "The quick brown fox jumps over the lazy dog 12345!";
static_assert(text.size() == 50);

struct TypingDesktop {
    testing::PrivateXServer server{testing::PrivateXServer::Kind::xvfb, 1280, 800};
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<X11Desktop> desktop = X11Desktop::open(server.displayName(), clock);

    /// Waits until the server has handled every request sent so far.
    void catchUp() {
        xcb_connection_t* c = desktop->connection()->raw();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

void BM_TypeFiftyCharacters(benchmark::State& state) {
    TypingDesktop typing;
    const auto display = typing.desktop->displayList()->mainDisplayID();
    if (!display) return state.SkipWithError("the display has no id");
    InputInjector injector(*display, typing.desktop->displayList(), typing.desktop->eventPoster(), typing.clock);
    for (auto _ : state) {
        if (injector.type(text, 0)) return state.SkipWithError("a character could not be typed");
        state.PauseTiming();
        typing.catchUp();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_TypeFiftyCharacters)->Unit(benchmark::kMillisecond);

void BM_PlainXTestBaseline(benchmark::State& state) {
    TypingDesktop typing;
    xcb_connection_t* c = typing.desktop->connection()->raw();
    const xcb_window_t root = typing.desktop->connection()->root();
    constexpr std::uint8_t keycodeA = 38;
    for (auto _ : state) {
        for (std::size_t i = 0; i < text.size(); ++i)
            for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
                xcb_test_fake_input(c, type, keycodeA, XCB_CURRENT_TIME, root, 0, 0, 0);
                xcb_flush(c);
            }
        state.PauseTiming();
        typing.catchUp();
        state.ResumeTiming();
    }
    if (xcb_connection_has_error(c)) return state.SkipWithError("the X connection failed");
    state.SetItemsProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_PlainXTestBaseline)->Unit(benchmark::kMillisecond);

} // namespace
