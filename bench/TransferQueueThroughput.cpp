// The device's transfer queue over the QUIC loopback link to the host's file service: one large file and a
// tree of small files, each way, printed beside the raw QUIC channel and `cp -r` of the same files on the same
// disk, all measured in one run. Each figure is the best of a few rounds, taken in turn, so a busy machine
// weighs on all of them alike. A copy that fails or arrives different makes the run end non-zero with no
// figure printed.
//
//   quillmoor_transfer_queue_throughput [large MiB] [small files] [concurrency] [rounds]   (default 256 2000 16 3)

#include "bench/BenchFiles.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/QuicChannelThroughput.hpp"
#include "testing/core/FileSessionLink.hpp"
#include "protocol/device/tests/TransferTestSupport.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

using namespace quillmoor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t smallSize = 4096;

void requireSame(const fs::path& from, const fs::path& to) {
    if (!bench::sameContents(from, to)) throw std::runtime_error(to.string() + " differs from " + from.string());
}

/// Seconds `cp -r from to` takes (the copy is removed again); throws when it fails.
double copyWithCp(const fs::path& from, const fs::path& to) {
    const std::string source = from.string(), target = to.string();
    const char* argv[] = {"cp", "-r", source.c_str(), target.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot start cp");
    int status = 0;
    ::waitpid(child, &status, 0);
    const double elapsed = bench::seconds(std::chrono::steady_clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp -r failed");
    fs::remove_all(to);
    return elapsed;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder)) found.push_back(item.path());
    std::sort(found.begin(), found.end());
    return found;
}

/// Seconds one queue job takes from being added to being over; throws unless it finished.
double timeJob(TransferQueue& queue, const std::function<Uuid()>& add) {
    const auto start = std::chrono::steady_clock::now();
    const auto job = testing::waitUntilOver(queue, add());
    const double elapsed = bench::seconds(std::chrono::steady_clock::now() - start);
    if (job.state != TransferJob::State::finished)
        throw std::runtime_error(job.title + " ended " + (job.failures.empty() ? "unfinished" : job.failures.front()));
    return elapsed;
}

/// Seconds, the best of the rounds; and, per round, the large copies' speed as a share of the raw channel's
/// measured just before them.
struct Figures {
    double raw = 1e9, cpLarge = 1e9, cpSmall = 1e9;
    double largeDown = 1e9, largeUp = 1e9, smallDown = 1e9, smallUp = 1e9;
    std::vector<double> downShares, upShares;
};

void keepBest(double& best, double seconds) { best = std::min(best, seconds); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

class Run {
public:
    Run(fs::path folder, std::uint64_t large, int small, int concurrency)
        : folder_(std::move(folder)), large_(large), small_(small), concurrency_(concurrency) {}

    Figures measure(int rounds) {
        prepare();
        Figures figures;
        testing::FileSessionLink link(home(), folder_);
        auto files = RemoteFiles::make(link.deviceSession(), link.deviceSender());
        link.setDeviceClient([files](const Message& m) { return files->handle(m); });
        TransferQueue::Options options;
        options.planner = testing::planFiles;
        auto queue = TransferQueue::make(concurrency_, false, testing::neverAsked, options);
        queue->attach(files);
        for (int round = 0; round < rounds; ++round) {
            const std::string tag = std::to_string(round);
            const double raw = bench::measureQuicChannel(large_).seconds;
            keepBest(figures.raw, raw);
            measureLarge(*queue, *files, figures, tag, raw);
            keepBest(figures.cpLarge, copyWithCp(device() / "large.bin", folder_ / ("cp-large-" + tag)));
            keepBest(figures.cpSmall, copyWithCp(device() / "small", folder_ / ("cp-small-" + tag)));
            measureSmall(*queue, *files, figures, tag);
        }
        queue->detach();
        files->close();
        return figures;
    }

private:
    fs::path home() const { return folder_ / "home"; }
    fs::path device() const { return folder_ / "device"; }

    void prepare() {
        for (const auto& made : {home() / "small", device() / "small"}) fs::create_directories(made);
        bench::writeRandomFile(home() / "large.bin", large_, 1);
        bench::writeRandomFile(device() / "large.bin", large_, 2);
        for (int i = 0; i < small_; ++i) {
            const std::string name = "file" + std::to_string(i);
            bench::writeRandomFile(home() / "small" / name, smallSize, std::uint64_t(100 + i));
            bench::writeRandomFile(device() / "small" / name, smallSize, std::uint64_t(100'000 + i));
        }
    }

    void measureLarge(TransferQueue& queue, RemoteFiles& files, Figures& figures, const std::string& tag, double raw) {
        const auto listed = files.stat((home() / "large.bin").string()).get();
        const fs::path down = device() / ("received-large-" + tag), up = home() / ("received-large-" + tag);
        fs::create_directories(down);
        fs::create_directories(up);
        const double downSeconds = timeJob(queue, [&] { return queue.copyFromMac({*listed}, down, false); });
        requireSame(home() / "large.bin", down / "large.bin");
        const double upSeconds = timeJob(queue, [&] { return queue.copyToMac({device() / "large.bin"}, up.string(), false); });
        requireSame(device() / "large.bin", up / "large.bin");
        keepBest(figures.largeDown, downSeconds);
        keepBest(figures.largeUp, upSeconds);
        figures.downShares.push_back(raw / downSeconds);
        figures.upShares.push_back(raw / upSeconds);
        // Only one copy of the large file at a time, so the disk holds what a round needs.
        fs::remove_all(down);
        fs::remove_all(up);
    }

    void measureSmall(TransferQueue& queue, RemoteFiles& files, Figures& figures, const std::string& tag) {
        const auto listed = files.list((home() / "small").string()).get();
        const fs::path down = device() / ("received-small-" + tag), up = home() / ("received-small-" + tag);
        fs::create_directories(down);
        fs::create_directories(up);
        keepBest(figures.smallDown, timeJob(queue, [&] { return queue.copyFromMac(listed, down, false); }));
        keepBest(figures.smallUp, timeJob(queue, [&] { return queue.copyToMac(filesIn(device() / "small"), up.string(), false); }));
        for (const auto& file : filesIn(home() / "small")) requireSame(file, down / file.filename());
        for (const auto& file : filesIn(device() / "small")) requireSame(file, up / file.filename());
    }

    fs::path folder_;
    std::uint64_t large_;
    int small_;
    int concurrency_;
};

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int small = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int concurrency = argc > 3 ? std::atoi(argv[3]) : 16;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (mebibytes == 0 || small <= 0 || concurrency <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [large MiB] [small files] [concurrency] [rounds]  (whole numbers above 0)\n",
                     argv[0]);
        return 2;
    }
    const std::uint64_t large = mebibytes * MiB;
    const fs::path folder = fs::temp_directory_path() / ("quillmoor-queue-bench-" + std::to_string(::getpid()));
    std::printf("%s\n", bench::machineLine().c_str());
    Figures f;
    try {
        f = Run(folder, large, small, concurrency).measure(rounds);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        std::fprintf(stderr, "quillmoor_transfer_queue_throughput: %s\n", error.what());
        return 1;
    }
    fs::remove_all(folder);

    std::printf("best of %d rounds (shares of raw: the median of the rounds, each against its own raw figure)\n", rounds);
    const auto size = static_cast<unsigned long long>(mebibytes);
    std::printf("raw QUIC channel:       %llu MiB in %.2f s = %.2f Gbit/s\n", size, f.raw, bench::gbits(large, f.raw));
    std::printf("cp -r, one file:        %llu MiB in %.2f s = %.2f Gbit/s\n", size, f.cpLarge, bench::gbits(large, f.cpLarge));
    std::printf("queue, download:        %llu MiB in %.2f s = %.2f Gbit/s (%.2f of raw)\n", size, f.largeDown,
                bench::gbits(large, f.largeDown), median(f.downShares));
    std::printf("queue, upload:          %llu MiB in %.2f s = %.2f Gbit/s (%.2f of raw)\n", size, f.largeUp,
                bench::gbits(large, f.largeUp), median(f.upShares));
    std::printf("cp -r, small files:     %d x 4 KiB in %.2f s = %.0f files/s\n", small, f.cpSmall, small / f.cpSmall);
    std::printf("queue, small downloads: %d x 4 KiB in %.2f s = %.0f files/s (concurrency %d)\n", small, f.smallDown,
                small / f.smallDown, concurrency);
    std::printf("queue, small uploads:   %d x 4 KiB in %.2f s = %.0f files/s (concurrency %d)\n", small, f.smallUp,
                small / f.smallUp, concurrency);
    return 0;
}
