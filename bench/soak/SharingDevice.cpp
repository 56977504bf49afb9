#include "bench/soak/SharingDevice.hpp"

#include "bench/soak/DeviceSession.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/device/RemoteTerminal.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"
#include "protocol/streams/TransferSession.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quillmoor::bench {

namespace {

/// Far longer than a session's start or a copy take on a loaded machine.
constexpr auto patience = std::chrono::seconds(120);
constexpr std::int64_t largestCopy = 256 << 20;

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

class Sharer {
public:
    explicit Sharer(SharerOptions options) : options_(std::move(options)) {
        terminal_.setOnOutput([this](ByteView data) { output_.add(data); });
        terminal_.setOnRestart([] {});
        terminal_.setOnExit([](const TerminalExit&) {});
    }

    /// The file down into memory and back up beside itself, on a session that ends afterwards.
    void copyFiles() {
        auto streams = std::make_shared<TransferSession>(
            StreamIDs::Side::client, [this](Message message) { send(message); }, [this] { return pending(); });
        auto files = RemoteFiles::make(streams, [this](Message message) { send(message); });
        open(SessionPurpose::files, Feature::files, [streams, files](const Message& message) {
            if (!streams->handle(message)) files->handle(message);
        }, [streams, files] {
            files->close();
            streams->close();
        });
        auto sink = std::make_shared<DataSink>(largestCopy);
        const FileEntry got = within(files->download(options_.file, sink, 0, [](std::uint64_t) {}), "a download");
        within(files->upload(std::make_shared<DataSource>(sink->data()), sink->data().size(), options_.file + ".copy",
                             std::nullopt, std::nullopt, true, false, [](std::uint64_t) {}),
               "an upload");
        if (!got.size || *got.size != sink->data().size()) throw std::runtime_error("the download came short");
        closeSession();
    }

    /// The terminal attached again (its shell resumed), one line echoed, and detached.
    void reattachTerminal(int round) {
        open(SessionPurpose::terminal, Feature::terminal, [this](const Message& message) { terminal_.handle(message); },
             [] {});
        terminal_.attach([this](Message message) { send(message); });
        const std::string marker = "soak-round-" + std::to_string(round);
        terminal_.write(bytesOf("echo " + marker + "\n"));
        output_.awaitText(marker);
        terminal_.detach();
        closeSession();
    }

private:
    static Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

    void open(SessionPurpose purpose, Feature feature, DeviceSession::Client client, DeviceSession::Ended ended) {
        // Pairs on the first session, resumes on every later one.
        auto code = paired_ ? std::nullopt : std::optional(options_.pairingCode);
        auto session = DeviceSession::open(options_.port, keys_, purpose, code, {feature}, std::move(client), std::move(ended));
        {
            std::lock_guard guard(lock_);
            session_ = session;
        }
        session->awaitReady(patience);
        paired_ = true;
    }

    void closeSession() {
        std::shared_ptr<DeviceSession> session;
        {
            std::lock_guard guard(lock_);
            session.swap(session_);
        }
        if (session) session->close();
    }

    void send(const Message& message) {
        std::shared_ptr<DeviceSession> session;
        {
            std::lock_guard guard(lock_);
            session = session_;
        }
        if (session) session->send(message);
    }

    std::int64_t pending() {
        std::lock_guard guard(lock_);
        return session_ ? session_->pendingBytes() : 0;
    }

    SharerOptions options_;
    testing::DeviceKeys keys_;
    bool paired_ = false;
    RemoteTerminal terminal_;
    ShellOutput output_;
    std::mutex lock_;
    std::shared_ptr<DeviceSession> session_;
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
