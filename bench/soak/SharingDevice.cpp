#include "bench/soak/SharingDevice.hpp"

#include "bench/soak/DeviceSession.hpp"
#include "bench/soak/FilesClient.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/device/RemoteTerminal.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"
#include "protocol/streams/StreamSink.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillmoor::bench {

namespace {

/// Far longer than a session's start or a copy take on a loaded machine.
constexpr auto patience = std::chrono::seconds(120);
constexpr std::int64_t largestCopy = 256 << 20;
/// Rounds between two resumes during a download.
constexpr int resumeEvery = 10;

struct SharerOptions {
    std::uint16_t port = 0;
    std::string pairingCode;
    double minutes = 0;
    std::string file;
};

template <class T>
T within(std::future<T> future, const char* what) {
    if (future.wait_for(patience) != std::future_status::ready) throw std::runtime_error(std::string(what) + " never ended");
    return future.get();
}

/// What the shell wrote to the device.
class ShellOutput {
public:
    void add(ByteView data) {
        std::lock_guard guard(lock_);
        text_.append(data.begin(), data.end());
        changed_.notify_all();
    }
    void awaitText(const std::string& text) {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, patience, [&] { return text_.find(text) != std::string::npos; }))
            throw std::runtime_error("the shell did not echo " + text);
        text_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string text_;
};

/// Keeps a stream in memory at the pace of a slow disk, so a download lasts long enough to be overtaken.
class SlowSink final : public StreamSink {
public:
    void write(ByteView bytes) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink_.write(bytes);
    }

private:
    DataSink sink_{largestCopy};
};

class Sharer {
public:
    explicit Sharer(SharerOptions options) : options_(std::move(options)) {
        terminal_.setOnOutput([this](ByteView data) { output_.add(data); });
        terminal_.setOnRestart([] {});
        terminal_.setOnExit([](const TerminalExit&) {});
    }

    /// The file down into memory and back up beside itself, on a session that ends afterwards.
    void copyFiles() {
        const FilesClient client = openFiles();
        auto sink = std::make_shared<DataSink>(largestCopy);
        const FileEntry got = within(client.files->download(options_.file, sink, 0, [](std::uint64_t) {}), "a download");
        within(client.files->upload(std::make_shared<DataSource>(sink->data()), sink->data().size(),
                                    options_.file + ".copy", std::nullopt, std::nullopt, true, false,
                                    [](std::uint64_t) {}),
               "an upload");
        if (!got.size || *got.size != sink->data().size()) throw std::runtime_error("the download came short");
        client.route->close();
    }

    /// A download runs on one files session when the device resumes on a second: the host closes the first,
    /// and the download there must end at once as lost. Seconds from the second session's hello to that end.
    double resumeDuringDownload() {
        const FilesClient replaced = openFiles();
        std::promise<void> flowing;
        std::once_flag once;
        auto download = replaced.files->download(options_.file, std::make_shared<SlowSink>(), 0, [&](std::uint64_t at) {
            if (at >= 1 << 20) std::call_once(once, [&] { flowing.set_value(); });
        });
        if (flowing.get_future().wait_for(patience) != std::future_status::ready)
            throw std::runtime_error("the download before the resume never began");
        const FilesClient resumed = openFiles();
        const auto opened = std::chrono::steady_clock::now();
        std::string ending = "it completed";
        try {
            within(std::move(download), "a download on a replaced session");
        } catch (const FileError& error) {
            ending = error.what();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - opened;
        resumed.route->close();
        replaced.route->close();
        if (ending != "The connection to the Mac was lost.")
            throw std::runtime_error("a download on a replaced session ended otherwise: " + ending);
        return took.count();
    }

    /// The terminal attached again (its shell resumed), one line echoed, and detached.
    void reattachTerminal(int round) {
        auto route = std::make_shared<SessionRoute>();
        route->use(openTerminal([this](const Message& message) { terminal_.handle(message); }));
        terminal_.attach([route](Message message) { route->send(message); });
        const std::string marker = "soak-round-" + std::to_string(round);
        terminal_.write(bytesOf("echo " + marker + "\n"));
        output_.awaitText(marker);
        terminal_.detach();
        route->close();
    }

private:
    static Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

    FilesClient openFiles() {
        FilesClient client = FilesClient::open(options_.port, keys_, pairingCode(), patience);
        paired_ = true;
        return client;
    }

    /// A terminal session, ready.
    std::shared_ptr<DeviceSession> openTerminal(DeviceSession::Client client) {
        auto session = DeviceSession::open(options_.port, keys_, SessionPurpose::terminal, pairingCode(),
                                           {Feature::terminal}, std::move(client), [] {});
        session->awaitReady(patience);
        paired_ = true;
        return session;
    }

    /// Paired on the first session, resumed on every later one.
    std::optional<std::string> pairingCode() const {
        return paired_ ? std::nullopt : std::optional(options_.pairingCode);
    }

    SharerOptions options_;
    testing::DeviceKeys keys_;
    bool paired_ = false;
    RemoteTerminal terminal_;
    ShellOutput output_;
};

SharerOptions parse(int argc, char** argv) {
    if (argc != 6) throw std::invalid_argument("--sharer needs port, code, minutes and a file");
    return {std::uint16_t(std::stoi(argv[2])), argv[3], std::stod(argv[4]), argv[5]};
}

} // namespace

int SharingDevice::runInChild(int argc, char** argv) {
    try {
        const SharerOptions options = parse(argc, argv);
        Sharer sharer(options);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                std::chrono::duration<double>(options.minutes * 60));
        int round = 0;
        while (std::chrono::steady_clock::now() < end) {
            sharer.copyFiles();
            sharer.reattachTerminal(++round);
            std::printf("round %d\n", round);
            if (round % resumeEvery == 0) std::printf("resumed %.3f\n", sharer.resumeDuringDownload());
            std::fflush(stdout);
        }
        std::printf("shared %d\n", round);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
        std::fflush(stdout);
        return 1;
    }
}

} // namespace quillmoor::bench
