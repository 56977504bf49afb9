// Throughput of the file service over the QUIC loopback link: a download (read) and an upload (write) of one
// file, printed beside the raw QUIC channel measured in the same run; then how closely a speed limit is held.
//
//   quillmoor_file_throughput [MiB]      (default 256)

#include "bench/QuicChannelThroughput.hpp"
#include "core/tests/support/FileSessionLink.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace quillmoor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

void writeRandomFile(const fs::path& path, std::uint64_t size) {
    std::mt19937_64 random(11);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(MiB / 8);
    for (std::uint64_t written = 0; written < size; written += MiB) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min(MiB, size - written)));
    }
}

/// Seconds from the read request to the last byte stored on the device's side.
double download(testing::FileSessionLink& link, const fs::path& file, std::shared_ptr<StreamSink> sink) {
    std::promise<void> ended;
    const std::uint32_t stream = link.device().ids().make();
    link.device().inbox().expect(stream, std::move(sink), 0, 30s, [&](std::optional<StreamError>) { ended.set_value(); });
    const auto start = std::chrono::steady_clock::now();
    link.answer(link.request(FileOperation::Read{file.string(), stream, 0}));
    ended.get_future().wait();
    return bench::seconds(std::chrono::steady_clock::now() - start);
}

/// Seconds from the write request to the host's answer that the file is stored.
double upload(testing::FileSessionLink& link, const fs::path& source, const fs::path& target, std::uint64_t size) {
    const std::uint32_t stream = link.device().ids().make();
    const auto start = std::chrono::steady_clock::now();
    const auto id = link.request(FileOperation::Write{target.string(), stream, size, std::nullopt, std::nullopt, true, false});
    link.answer(id);
    link.device().outbox().start(std::make_shared<FileStreamSource>(source.string()), stream, 0, nullptr);
    link.answer(id, 2, std::chrono::seconds(600));
    return bench::seconds(std::chrono::steady_clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (mebibytes == 0) {
        std::fprintf(stderr, "usage: %s [MiB]  (a whole number above 0)\n", argv[0]);
        return 2;
    }
    const std::uint64_t size = mebibytes * MiB;
    const fs::path folder = fs::temp_directory_path() / ("quillmoor-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    writeRandomFile(folder / "home/file.bin", size);
    writeRandomFile(folder / "upload.bin", size);

    const double raw = bench::measureQuicChannel(size);
    double down = 0, up = 0, paced = 0;
    const std::int64_t limit = 8'000'000;
    const std::uint64_t pacedBytes = 16 * MiB;
    {
        testing::FileSessionLink link(folder / "home", folder);
        const fs::path received = folder / "received.bin";
        down = download(link, folder / "home/file.bin",
                        std::make_shared<FileStreamSink>(::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), size));
        up = upload(link, folder / "upload.bin", folder / "home/uploaded.bin", size);

        writeRandomFile(folder / "home/paced.bin", pacedBytes);
        link.answer(link.request(FileOperation::SetSpeedLimit{limit}));
        paced = download(link, folder / "home/paced.bin", std::make_shared<DataSink>(static_cast<std::int64_t>(pacedBytes)));
    }
    fs::remove_all(folder);

    std::printf("raw QUIC channel:  %llu MiB in %.2f s = %.2f Gbit/s\n", static_cast<unsigned long long>(mebibytes), raw,
                bench::gbits(size, raw));
    std::printf("file download:     %llu MiB in %.2f s = %.2f Gbit/s (%.2f of raw)\n",
                static_cast<unsigned long long>(mebibytes), down, bench::gbits(size, down), raw / down);
    std::printf("file upload:       %llu MiB in %.2f s = %.2f Gbit/s (%.2f of raw)\n",
                static_cast<unsigned long long>(mebibytes), up, bench::gbits(size, up), raw / up);
    const double rate = static_cast<double>(pacedBytes) / paced;
    std::printf("speed limit %lld B/s: %.0f B/s achieved (%.3f of the limit)\n", static_cast<long long>(limit), rate,
                rate / static_cast<double>(limit));
    return 0;
}
