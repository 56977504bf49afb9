#include "bench/pipeline/WatchingDevice.hpp"

#include "bench/DeviceLines.hpp"
#include "bench/capture_encode/Figures.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/system/UserDefaults.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "testing/TestFolder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillmoor::bench {

namespace {

const std::string hostAddress = "127.0.0.1";
const std::string deviceName = "Pipeline Bench";
/// Longer than any start-up, pairing and first frame take, even on a loaded machine.
constexpr auto firstPictureLimit = std::chrono::seconds(60);

/// A viewer that pairs, says hello and decodes; every handler holds it weakly.
class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    explicit Viewer(DeviceOptions options)
        : options_(std::move(options)), defaults_(folder_.path() / "defaults.json"), trust_(defaults_),
          credentials_("credentials", folder_.path()) {}

    void connect() {
        std::weak_ptr<Viewer> weak = shared_from_this();
        decoder_->setOnDecoded([weak](std::shared_ptr<const DecodedImage>, MediaTime pts, double) {
            if (auto self = weak.lock()) self->decoded(pts);
        });
        decoder_->setOnError([weak](const DecoderError& error) {
            if (auto self = weak.lock()) self->fail(std::string("a frame did not decode: ") + error.what());
        });
        peer_ = QUICPeer::client(hostAddress, options_.port, trust_, {},
                                 SerialQueue("com.veltar.quillmoor.bench.device"));
        peer_->setOnMessage([weak](Message message) {
            if (auto self = weak.lock()) self->received(message);
        });
        peer_->setOnFailed([weak](std::exception_ptr error) {
            if (auto self = weak.lock())
                self->fail("the connection ended: " + (error ? failureText(error) : std::string("closed")));
        });
        peer_->startAsClient(SessionPurpose::display);
    }

    /// Waits for the first picture, lets the warm-up pass, then measures; throws on any failure.
    std::string measure() {
        {
            std::unique_lock guard(lock_);
            if (!changed_.wait_for(guard, firstPictureLimit, [&] { return pictures_ > 0 || failure_; }))
                throw std::runtime_error("no picture was decoded");
            if (failure_) throw std::runtime_error(*failure_);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(options_.warmupSeconds));
        setMeasuring(true);
        say("measuring");
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(options_.seconds));
        setMeasuring(false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::lock_guard guard(lock_);
        if (failure_) throw std::runtime_error(*failure_);
        const auto p50 = latency_.percentile(0.50), p95 = latency_.percentile(0.95), p99 = latency_.percentile(0.99);
        if (!p50) throw std::runtime_error("no picture was decoded while measured");
        char line[160];
        std::snprintf(line, sizeof line, "figures %lld %.3f %.2f %.2f %.2f", static_cast<long long>(measured_),
                      seconds, *p50, *p95, *p99);
        return line;
    }

    void close() {
        peer_->cancel();
        decoder_->invalidate();
    }

private:
    void received(const Message& message) {
        try {
            switch (message.type) {
            case MessageType::authChallenge: answer(AuthChallenge::decode(message.payload)); break;
            case MessageType::authResult: accepted(AuthResult::decode(message.payload)); break;
            case MessageType::videoFormat: decoder_->setFormat(VideoFormat::decode(message.payload)); break;
            case MessageType::videoFrame: decode(message.payload); break;
            default: break;
            }
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    void answer(const AuthChallenge& challenge) {
        challenge_ = challenge;
        const auto response = Authenticator::respond(challenge, peer_->presentedFingerprint().value_or(""), deviceName,
                                                     hostAddress, options_.pairingCode, SessionPurpose::display,
                                                     credentials_);
        peer_->send(Message(MessageType::authResponse, response.encoded()));
    }

    void accepted(const AuthResult& result) {
        if (!result.accepted) throw std::runtime_error("the host refused: " + result.reason.value_or(""));
        Authenticator::accept(result, *challenge_, hostAddress, credentials_);
        peer_->send(Message(MessageType::hello,
                            ClientHello(1, deviceName, "Linux", {VideoProfile::universal()}, 1920, 1080, {}).encoded()));
    }

    // Frames before the format (sent with the answer to the hello) cannot be decoded and are let go.
    void decode(ByteView payload) {
        if (!decoder_->currentFormat()) return;
        const auto [header, data] = VideoFrameHeader::decode(payload);
        {
            std::lock_guard guard(lock_);
            captured_[header.ptsValue] = header.captureMicros;
        }
        if (!settingsShown_) {
            if (const auto options = X264Options::find(data.data(), data.size())) {
                say("settings " + options->text());
                settingsShown_ = true;
            }
        }
        decoder_->decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
    }

    void decoded(MediaTime pts) {
        const std::uint64_t now = Clock::micros();
        std::lock_guard guard(lock_);
        ++pictures_;
        const auto found = captured_.find(pts.value);
        if (found != captured_.end()) {
            if (measuring_) {
                ++measured_;
                latency_.add(now >= found->second ? double(now - found->second) / 1000.0 : 0);
            }
            captured_.erase(captured_.begin(), std::next(found));
        }
        changed_.notify_all();
    }

    void setMeasuring(bool measuring) {
        std::lock_guard guard(lock_);
        measuring_ = measuring;
    }

    void fail(const std::string& reason) {
        std::lock_guard guard(lock_);
        if (!failure_) failure_ = reason;
        changed_.notify_all();
    }

    DeviceOptions options_;
    testing::TempFolder folder_;
    UserDefaults defaults_;
    TrustStore trust_;
    ClientCredentials credentials_;
    std::shared_ptr<QUICPeer> peer_;
    const std::shared_ptr<VideoDecoder> decoder_ = VideoDecoder::make();
    // On the connection's queue only.
    std::optional<AuthChallenge> challenge_;
    bool settingsShown_ = false;

    std::mutex lock_;
    std::condition_variable changed_;
    /// Capture time of each frame sent to the decoder and not yet out, by presentation time.
    std::map<std::int64_t, std::uint64_t> captured_;
    std::int64_t pictures_ = 0;
    bool measuring_ = false;
    std::int64_t measured_ = 0;
    Samples latency_;
    std::optional<std::string> failure_;
};

DeviceOptions parse(int argc, char** argv) {
    if (argc != 6) throw std::invalid_argument("--device needs port, code, warm-up and seconds");
    DeviceOptions options;
    options.port = std::uint16_t(std::stoi(argv[2]));
    options.pairingCode = argv[3];
    options.warmupSeconds = std::stod(argv[4]);
    options.seconds = std::stod(argv[5]);
    return options;
}

} // namespace

int WatchingDevice::runInChild(int argc, char** argv) {
    std::shared_ptr<Viewer> viewer;
    const int status = sayingFailures([&] {
        viewer = std::make_shared<Viewer>(parse(argc, argv));
        viewer->connect();
        say(viewer->measure());
    });
    if (viewer) viewer->close();
    return status;
}

} // namespace quillmoor::bench
