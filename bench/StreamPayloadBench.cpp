// The per-byte costs on the two busiest payload paths: a full transfer chunk encoded and decoded again (file
// and clipboard streams), and shell output kept for replay in 4 KiB reads. The baseline makes the same two
// fresh buffers and plain copies as the chunk round trip, so that the allocator's share (large buffers fault
// their pages in anew) shows in both and the ratio is the codec's own cost.

#include "protocol/messages/ReplayBuffer.hpp"
#include "protocol/messages/TerminalProtocol.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferDefaults.hpp"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace quillmoor;

void BM_TransferChunkRoundTrip(benchmark::State& state) {
    const TransferChunk chunk{7, 0, {}, Bytes(TransferDefaults::chunkSize, 0x5A)};
    for (auto _ : state) {
        const Bytes payload = chunk.encoded();
        benchmark::DoNotOptimize(TransferChunk::decode(payload));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * TransferDefaults::chunkSize);
}

void BM_ReplayBufferAppend(benchmark::State& state) {
    const Bytes read(4'096, 'x');
    ReplayBuffer buffer(TerminalProtocol::replayCapacity);
    for (auto _ : state) {
        buffer.append(read);
        benchmark::DoNotOptimize(buffer.end());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}

void BM_CopyChunkBaseline(benchmark::State& state) {
    constexpr std::size_t size = TransferDefaults::chunkSize;
    constexpr std::size_t header = TransferChunk::headerSize;
    const Bytes bytes(size, 0x5A);
    for (auto _ : state) {
        Bytes framed(header + size);
        std::memcpy(&framed[header], bytes.data(), size);
        Bytes data(size);
        std::memcpy(data.data(), &framed[header], size);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

} // namespace

BENCHMARK(BM_TransferChunkRoundTrip);
BENCHMARK(BM_ReplayBufferAppend);
BENCHMARK(BM_CopyChunkBaseline);
