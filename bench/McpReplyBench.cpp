// What the MCP server adds to a screenshot tool call: the request line parsed, a 1 MiB PNG packed as base64
// into the reply and the reply written as one line. The baseline is the base64 encoding alone, which no
// reply can avoid.

#include "core/agents/MCPServer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/wire/Base64.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmoor;

Bytes fakePng() {
    Bytes png(1 << 20);
    for (std::size_t i = 0; i < png.size(); ++i)
        png[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return png;
}

class StillToolbox final : public AgentToolbox {
public:
    Bytes png = fakePng();
    ScreenSpace screenSpace() override { return ScreenSpace{1280, 800}; }
    void perform(const AgentAction&, std::stop_token, PerformDone done) override { done(std::nullopt, nullptr); }
    void screenshot(ScreenshotDone done) override { done(AgentScreenshot{png, screenSpace()}, nullptr); }
};

void BM_ScreenshotReply(benchmark::State& state) {
    MCPServer server(std::make_shared<StillToolbox>(), "bench", MCPServer::settleDelay,
                     std::make_shared<ManualClock>());
    const Bytes request = bytesOf(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"screenshot"}})");
    std::size_t written = 0;
    for (auto _ : state) {
        written = 0;
        server.handleLine(request, [&](std::optional<Bytes> line) { written = line ? line->size() : 0; });
        // The reply carries the PNG as base64: a third more than its bytes.
        if (written < (1 << 20) * 4 / 3) return state.SkipWithError("the reply lacks the image");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (1 << 20)));
}

void BM_Base64Baseline(benchmark::State& state) {
    const Bytes png = fakePng();
    for (auto _ : state) {
        auto text = Base64::encode(png);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (1 << 20)));
}

} // namespace

BENCHMARK(BM_ScreenshotReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Baseline)->Unit(benchmark::kMillisecond);
