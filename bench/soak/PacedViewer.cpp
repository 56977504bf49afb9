#include "bench/soak/PacedViewer.hpp"

#include "bench/DeviceLines.hpp"
#include "bench/soak/DeviceSession.hpp"
#include "bench/soak/PictureAges.hpp"
#include "bench/soak/ViewerPace.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/NetworkReport.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "testing/UdpLinkProxy.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmoor::bench {

namespace {

/// Longer than pairing or a session's start take on a loaded machine.
constexpr auto viewerPatience = std::chrono::seconds(120);
constexpr std::uint64_t viewerSecondMicros = 1'000'000;
constexpr std::uint64_t viewerMinuteMicros = 60 * viewerSecondMicros;
/// The device before may still be leaving as a turn begins: the host's refusal is tried again this long.
constexpr std::uint64_t admissionMicros = 20 * viewerSecondMicros;
constexpr auto admissionRetry = std::chrono::milliseconds(250);
const std::string refusedWhileWatched = "another device is connected to this Mac";

struct PacedViewerOptions {
    std::uint16_t port = 0;
    std::string pairingCode;
    std::string pace;
    std::uint64_t originMicros = 0;
    double minutes = 0;
    double warmupMinutes = 0;
    int turn = 0;
    int devices = 1;
};

void sleepUntilMicros(std::uint64_t micros) {
    const std::uint64_t now = Clock::micros();
    if (micros > now) std::this_thread::sleep_for(std::chrono::microseconds(micros - now));
}

/// Stops this whole process, every thread of it, until `micros`, as a phone stops an app sent to the background;
/// a process of its own wakes it.
void freezeUntil(std::uint64_t micros) {
    const std::uint64_t now = Clock::micros();
    if (micros <= now) return;
    const pid_t self = ::getpid();
    const pid_t waker = ::fork();
    if (waker < 0) throw std::runtime_error("cannot start the process that wakes the frozen device");
    if (waker == 0) {
        // Only calls that are safe in the child of a process with threads.
        timespec wait{time_t((micros - now) / viewerSecondMicros), long((micros - now) % viewerSecondMicros * 1000)};
        while (::nanosleep(&wait, &wait) != 0) {
        }
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    ::kill(self, SIGSTOP);
    ::waitpid(waker, nullptr, 0);
}

/// What arrived since the last network report, as a device counts it: bytes, frames and how long after capture
/// they came.
class Receipts {
public:
    void add(std::size_t bytes, double latencyMilliseconds) {
        std::lock_guard guard(lock_);
        report_.bytesReceived += std::uint32_t(bytes);
        ++report_.framesReceived;
        latencySum_ += latencyMilliseconds;
        report_.peakLatencyMilliseconds = std::max(report_.peakLatencyMilliseconds, float(latencyMilliseconds));
    }
    /// The report of what arrived since the last one; none when no frame did.
    std::optional<NetworkReport> take() {
        std::lock_guard guard(lock_);
        if (report_.framesReceived == 0) return std::nullopt;
        NetworkReport report = std::exchange(report_, {});
        report.averageLatencyMilliseconds = float(latencySum_ / report.framesReceived);
        latencySum_ = 0;
        return report;
    }

private:
    std::mutex lock_;
    NetworkReport report_;
    double latencySum_ = 0;
};

class TurnWatcher : public std::enable_shared_from_this<TurnWatcher> {
public:
    explicit TurnWatcher(const PacedViewerOptions& options)
        : options_(options), pace_(ViewerPace::parse(options.pace)), ages_(options.warmupMinutes) {
        // A link that queues 64 KB before it drops, as a router's short queue does.
        if (const auto rate = pace_.linkBitsPerSecond())
            link_ = std::make_unique<testing::UdpLinkProxy>(options.port,
                                                            testing::UdpLinkProxy::Shape::slowToClient(*rate));
    }

    /// On a files session, which the host allows while another device watches.
    void pair() {
        auto session = DeviceSession::open(options_.port, keys_, SessionPurpose::files, options_.pairingCode,
                                           {Feature::files}, [](const Message&) {}, [] {});
        session->awaitReady(viewerPatience);
        session->close();
        say("paired " + pace_.description());
    }

    /// Watches each minute of its turn, then says how old the pictures were; throws on any failure.
    void watchTurns() {
        const bool stays = options_.devices == 1;
        for (int minute = options_.turn + 1; minute <= int(options_.minutes); minute += options_.devices) {
            const std::uint64_t start = options_.originMicros + std::uint64_t(minute - 1) * viewerMinuteMicros;
            const std::uint64_t end = start + viewerMinuteMicros;
            pace_.begin(start);
            if (const auto pause = pace_.pause()) ages_.expectPauseEnd(pause->second);
            if (!session_) connect(start);
            watchUntil(stays ? end : end - viewerSecondMicros);
            if (!stays) leave();
            if (takePictures() == 0) throw std::runtime_error("no picture was decoded in minute " + std::to_string(minute));
            say(ages_.endMinute(minute));
        }
        if (session_) leave();
        say(ages_.overall());
    }

    void close() {
        if (session_) leave();
    }

private:
    void connect(std::uint64_t start) {
        sleepUntilMicros(start);
        while (true) {
            try {
                session_ = open();
                return;
            } catch (const std::runtime_error& error) {
                const bool refused = std::string(error.what()).ends_with(refusedWhileWatched);
                if (!refused || Clock::micros() > start + admissionMicros) throw;
            }
            std::this_thread::sleep_for(admissionRetry);
        }
    }

    /// A display session, resumed, with a decoder of its own; throws when it does not start.
    std::shared_ptr<DeviceSession> open() {
        std::weak_ptr<TurnWatcher> weak = shared_from_this();
        auto decoder = VideoDecoder::make();
        decoder->setOnDecoded([weak](std::shared_ptr<const DecodedImage>, MediaTime pts, double) {
            if (auto self = weak.lock()) self->decoded(pts);
        });
        decoder->setOnError([weak](const DecoderError& error) {
            if (auto self = weak.lock()) self->fail(std::string("a frame did not decode: ") + error.what());
        });
        {
            std::lock_guard guard(lock_);
            captured_.clear();
        }
        receipts_.take();
        const std::uint64_t generation = ++generations_;
        auto session = DeviceSession::open(
            link_ ? link_->port() : options_.port, keys_, SessionPurpose::display, std::nullopt, {},
            [weak, decoder](const Message& message) {
                if (auto self = weak.lock()) self->received(*decoder, message);
            },
            [weak, generation] {
                if (auto self = weak.lock(); self && self->watching_ == generation) self->fail("the session ended");
            });
        session->awaitReady(viewerPatience);
        watching_ = generation;
        return session;
    }

    void leave() {
        watching_ = 0;
        session_->close();
        session_.reset();
    }

    /// Reports once a second what arrived; freezes when the pace says so.
    void watchUntil(std::uint64_t end) {
        const auto pause = pace_.pause();
        // Past the end when the pace does not freeze.
        std::uint64_t freezeStart = pause && pace_.freezes() ? pause->first : end;
        const std::uint64_t freezeEnd = pause ? pause->second : 0;
        for (std::uint64_t now = Clock::micros(); now < end; now = Clock::micros()) {
            if (now >= freezeStart) {
                freezeStart = end;
                freezeUntil(freezeEnd);
                continue;
            }
            sleepUntilMicros(std::min({end, now + viewerSecondMicros, freezeStart}));
            throwOnFailure();
            if (const auto report = receipts_.take())
                session_->send(Message(MessageType::networkReport, report->encoded()));
        }
    }

    // On the session's queue: while the pace waits here, nothing more is read from the host.
    void received(VideoDecoder& decoder, const Message& message) {
        try {
            if (message.type == MessageType::videoFormat) decoder.setFormat(VideoFormat::decode(message.payload));
            if (message.type == MessageType::videoFrame)
                frameArrived(decoder, message.payload, message.flags.contains(MessageFlags::keyframe));
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    void frameArrived(VideoDecoder& decoder, ByteView payload, bool keyframe) {
        pace_.read(payload.size());
        const auto [header, data] = VideoFrameHeader::decode(payload);
        const std::uint64_t now = Clock::micros();
        receipts_.add(payload.size(), now > header.captureMicros ? double(now - header.captureMicros) / 1000 : 0);
        // Frames before the format cannot be decoded and are let go.
        if (!decoder.currentFormat()) return;
        {
            std::lock_guard guard(lock_);
            captured_[header.ptsValue] = {header.captureMicros, keyframe};
        }
        decoder.decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
    }

    void decoded(MediaTime pts) {
        const std::uint64_t now = Clock::micros();
        std::lock_guard guard(lock_);
        ++pictures_;
        const auto found = captured_.find(pts.value);
        if (found == captured_.end()) return;
        const int minute = int((now - options_.originMicros) / viewerMinuteMicros) + 1;
        ages_.add(minute, {now, found->second.first, found->second.second});
        captured_.erase(captured_.begin(), std::next(found));
    }

    std::int64_t takePictures() {
        std::lock_guard guard(lock_);
        return std::exchange(pictures_, 0);
    }

    void fail(const std::string& reason) {
        std::lock_guard guard(lock_);
        if (!failure_) failure_ = reason;
    }

    void throwOnFailure() {
        std::lock_guard guard(lock_);
        if (failure_) throw std::runtime_error(*failure_);
    }

    const PacedViewerOptions options_;
    testing::DeviceKeys keys_;
    ViewerPace pace_;
    /// The link the device is behind, when its pace puts it behind one.
    std::unique_ptr<testing::UdpLinkProxy> link_;
    PictureAges ages_;
    Receipts receipts_;
    // On the calling thread only.
    std::shared_ptr<DeviceSession> session_;
    std::uint64_t generations_ = 0;
    /// The session whose end is a failure: the one watching; 0 while none is.
    std::atomic<std::uint64_t> watching_{0};

    std::mutex lock_;
    /// Capture time of each frame sent to the decoder and not yet out and whether it is a keyframe, by
    /// presentation time.
    std::map<std::int64_t, std::pair<std::uint64_t, bool>> captured_;
    std::int64_t pictures_ = 0;
    std::optional<std::string> failure_;
};

PacedViewerOptions parse(int argc, char** argv) {
    if (argc != 10)
        throw std::invalid_argument("--paced-viewer needs port, code, pace, origin, minutes, warm-up, turn and devices");
    PacedViewerOptions options{std::uint16_t(std::stoi(argv[2])), argv[3], argv[4], std::stoull(argv[5]),
                              std::stod(argv[6]), std::stod(argv[7]), std::stoi(argv[8]), std::stoi(argv[9])};
    if (options.devices < 1 || options.turn < 0 || options.turn >= options.devices)
        throw std::invalid_argument("--paced-viewer: the turn must be below the number of devices");
    return options;
}

} // namespace

int PacedViewer::runInChild(int argc, char** argv) {
    std::shared_ptr<TurnWatcher> viewer;
    const int status = sayingFailures([&] {
        viewer = std::make_shared<TurnWatcher>(parse(argc, argv));
        viewer->pair();
        viewer->watchTurns();
    });
    if (viewer) viewer->close();
    return status;
}

} // namespace quillmoor::bench
