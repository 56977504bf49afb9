// Throughput of the file service over the QUIC loopback link: a download (read) and an upload (write) of one
// file, printed beside the raw QUIC channel measured in the same run; then how closely a speed limit is held.
// A transfer that fails, ends early or stores other bytes than were sent makes the run end non-zero with no
// figure printed.
//
//   quillmoor_file_throughput [MiB]      (default 256)

#include "bench/BenchFiles.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/QuicChannelThroughput.hpp"
#include "testing/core/FileSessionLink.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

using namespace quillmoor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

/// Throws unless the answer is of the expected kind.
template <class Expected>
void require(const FileResult& result, const std::string& what) {
    if (const auto* failed = std::get_if<FileResult::Failed>(&result.value))
        throw std::runtime_error(what + " failed: " + failed->error.message());
    if (!std::holds_alternative<Expected>(result.value))
        throw std::runtime_error(what + " was answered with " + std::string(result.name()));
}

/// Seconds from the read request to the last byte stored on the device's side. Throws when the host refuses
/// the read or the stream ends with an error.
double download(testing::FileSessionLink& link, const fs::path& file, std::shared_ptr<StreamSink> sink) {
    std::promise<std::optional<StreamError>> ended;
    const std::uint32_t stream = link.device().ids().make();
    link.device().inbox().expect(stream, std::move(sink), 0, 30s,
                                 [&](std::optional<StreamError> error) { ended.set_value(std::move(error)); });
    const auto start = std::chrono::steady_clock::now();
    require<FileResult::Entry>(link.answer(link.request(FileOperation::Read{file.string(), stream, 0})), "the read");
    if (auto error = ended.get_future().get()) throw std::runtime_error("the download ended with: " + error->description());
    return bench::seconds(std::chrono::steady_clock::now() - start);
}

/// Seconds from the write request to the host's answer that the file is stored. Throws when the host refuses
/// the write or does not store it.
double upload(testing::FileSessionLink& link, const fs::path& source, const fs::path& target, std::uint64_t size) {
    const std::uint32_t stream = link.device().ids().make();
    const auto start = std::chrono::steady_clock::now();
    const auto id = link.request(FileOperation::Write{target.string(), stream, size, std::nullopt, std::nullopt, true, false});
    require<FileResult::Ready>(link.answer(id), "the write");
    link.device().outbox().start(std::make_shared<FileStreamSource>(source.string()), stream, 0, nullptr);
    require<FileResult::Entry>(link.answer(id, 2, std::chrono::seconds(600)), "the upload");
    return bench::seconds(std::chrono::steady_clock::now() - start);
}

struct Figures {
    double raw = 0, down = 0, up = 0, paced = 0;
};

Figures measure(const fs::path& folder, std::uint64_t size, std::int64_t limit, std::uint64_t pacedBytes) {
    Figures figures;
    figures.raw = bench::measureQuicChannel(size).seconds;
    testing::FileSessionLink link(folder / "home", folder);
    const fs::path received = folder / "received.bin";
    const int fd = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + received.string() + ": " + std::strerror(errno));
    auto sink = std::make_shared<FileStreamSink>(fd, size);
    figures.down = download(link, folder / "home/file.bin", sink);
    sink->close();
    if (!bench::sameContents(folder / "home/file.bin", received)) throw std::runtime_error("the downloaded copy differs");
    figures.up = upload(link, folder / "upload.bin", folder / "home/uploaded.bin", size);
    if (!bench::sameContents(folder / "upload.bin", folder / "home/uploaded.bin"))
        throw std::runtime_error("the uploaded copy differs");

    bench::writeRandomFile(folder / "home/paced.bin", pacedBytes, 13);
    require<FileResult::Done>(link.answer(link.request(FileOperation::SetSpeedLimit{limit})), "the speed limit");
    auto memory = std::make_shared<DataSink>(static_cast<std::int64_t>(pacedBytes));
    figures.paced = download(link, folder / "home/paced.bin", memory);
    if (memory->data().size() != pacedBytes) throw std::runtime_error("the paced download fell short");
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (mebibytes == 0) {
        std::fprintf(stderr, "usage: %s [MiB]  (a whole number above 0)\n", argv[0]);
        return 2;
    }
    const std::uint64_t size = mebibytes * MiB;
    const std::int64_t limit = 8'000'000;
    const std::uint64_t pacedBytes = 16 * MiB;
    const fs::path folder = fs::temp_directory_path() / ("quillmoor-files-bench-" + std::to_string(::getpid()));
    std::printf("%s\n", bench::machineLine().c_str());
    Figures figures;
    try {
        fs::create_directories(folder / "home");
        bench::writeRandomFile(folder / "home/file.bin", size, 11);
        bench::writeRandomFile(folder / "upload.bin", size, 12);
        figures = measure(folder, size, limit, pacedBytes);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        std::fprintf(stderr, "quillmoor_file_throughput: %s\n", error.what());
        return 1;
    }
    fs::remove_all(folder);

    std::printf("raw QUIC channel:  %llu MiB in %.2f s = %.2f Gbit/s\n", static_cast<unsigned long long>(mebibytes),
                figures.raw, bench::gbits(size, figures.raw));
    std::printf("file download:     %llu MiB in %.2f s = %.2f Gbit/s (%.2f of raw)\n",
                static_cast<unsigned long long>(mebibytes), figures.down, bench::gbits(size, figures.down),
                figures.raw / figures.down);
    std::printf("file upload:       %llu MiB in %.2f s = %.2f Gbit/s (%.2f of raw)\n",
                static_cast<unsigned long long>(mebibytes), figures.up, bench::gbits(size, figures.up),
                figures.raw / figures.up);
    const double rate = static_cast<double>(pacedBytes) / figures.paced;
    std::printf("speed limit %lld B/s: %.0f B/s achieved (%.3f of the limit)\n", static_cast<long long>(limit), rate,
                rate / static_cast<double>(limit));
    return 0;
}
