// How fast a receive path turns a byte stream into messages: 64 KiB transfer-sized frames arriving in
// 16 KiB reads, beside a plain copy of the same bytes as the baseline.

#include "protocol/wire/FrameParser.hpp"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace quillmoor;

Bytes stream(std::size_t frames, std::size_t payload) {
    Bytes out;
    for (std::size_t i = 0; i < frames; ++i) {
        auto frame = Message(MessageType::transferChunk, Bytes(payload, std::uint8_t(i))).encoded();
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

void BM_ParseFrames(benchmark::State& state) {
    const Bytes bytes = stream(256, 65'536);
    constexpr std::size_t read = 16'384;
    for (auto _ : state) {
        FrameParser parser(1 << 20);
        std::size_t messages = 0;
        for (std::size_t at = 0; at < bytes.size(); at += read) {
            parser.append(ByteView(bytes).subspan(at, std::min(read, bytes.size() - at)));
            while (auto m = parser.next()) ++messages;
        }
        if (messages != 256) return state.SkipWithError("not every frame was parsed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_CopyBaseline(benchmark::State& state) {
    const Bytes bytes = stream(256, 65'536);
    Bytes target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

} // namespace

BENCHMARK(BM_ParseFrames);
BENCHMARK(BM_CopyBaseline);
