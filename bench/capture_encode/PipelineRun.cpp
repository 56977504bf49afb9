#include "bench/capture_encode/PipelineRun.hpp"

#include "bench/capture_encode/RecordingClock.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "platform/media/FfmpegEncoderFactory.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Desktop.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace quillmoor::bench {

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double millis(std::uint64_t from, std::uint64_t to) { return to >= from ? double(to - from) / 1000.0 : 0; }

/// The host's software encoders only, so that both sides of the comparison run libx264 even where a GPU
/// encoder exists.
class SoftwareEncoders final : public EncoderSessionFactory {
public:
    explicit SoftwareEncoders(int threads) : factory_(FfmpegEncoderFactory::Options{threads}) {}
    Created create(EncoderSpecification specification, int width, int height, VideoCodec codec) override {
        if (specification == EncoderSpecification::requireHardware) return {-1, nullptr};
        return factory_.create(specification, width, height, codec);
    }
    HardwareProfileSupport hardwareProfiles(VideoCodec codec) override { return factory_.hardwareProfiles(codec); }

private:
    FfmpegEncoderFactory factory_;
};

/// Everything the capture queue and the encoder's thread report, under one lock.
class Pipeline {
public:
    Pipeline(const RunOptions& options, std::shared_ptr<RecordingClock> clock)
        : options_(options), clock_(std::move(clock)) {}

    ~Pipeline() {
        if (auto encoder = currentEncoder()) encoder->finish();
    }

    void onCapture(const ScreenFrame& frame) {
        const std::uint64_t delivered = Clock::micros();
        bool taken = false;
        try {
            auto encoder = currentEncoder();
            if (!encoder) encoder = makeEncoder(frame.pixels->width(), frame.pixels->height());
            taken = encoder->encode(frame.pixels, MediaTime::make(std::int64_t(frame.presentationMicros), 1'000'000),
                                    false);
        } catch (const std::exception& error) {
            fail(std::string("the encoder failed: ") + error.what());
            return;
        }
        std::lock_guard guard(lock_);
        if (!measuring_) return;
        ++figures_.captured;
        ++capturedThisSecond_;
        if (taken) ++taken_;
        if (!taken) ++figures_.refused;
        if (auto tick = clock_->firedAtOrBefore(frame.presentationMicros))
            figures_.capture.add(millis(*tick, frame.presentationMicros));
        figures_.convert.add(millis(frame.presentationMicros, delivered));
    }

    /// Asked by capture before it takes a frame, as the host's engine is.
    bool encoderHasRoom(int framesOnTheWay) {
        auto encoder = currentEncoder();
        if (!encoder || encoder->hasRoom(framesOnTheWay)) return true;
        std::lock_guard guard(lock_);
        ++waitedThisSecond_;
        if (measuring_) ++figures_.waited;
        return false;
    }

    void startMeasuring() {
        std::lock_guard guard(lock_);
        measuring_ = true;
    }

    /// The figures, or RunFailed when the work failed: a side stopped, or the encoder lost frames it took.
    Figures stopMeasuring() {
        std::lock_guard guard(lock_);
        measuring_ = false;
        if (failure_) throw RunFailed(*failure_);
        if (!figures_.encoderOptions) throw RunFailed("no frame was encoded");
        // Up to a full pipeline may still be inside the encoder when measuring stops.
        if (taken_ - figures_.encoded > VideoEncoder::deepestPipeline)
            throw RunFailed("the encoder took " + std::to_string(taken_) + " frames but returned " +
                            std::to_string(figures_.encoded));
        return figures_;
    }

    void fail(const std::string& reason) {
        std::lock_guard guard(lock_);
        if (!failure_) failure_ = reason;
    }

    /// The host's rule, once a second: depth 2 after a second with more than 5% of frames not encoded (frames
    /// capture waited with count as not encoded), back to 1 after five quiet seconds.
    void adjustDepth() {
        std::int64_t captured, encoded;
        {
            std::lock_guard guard(lock_);
            captured = capturedThisSecond_ + waitedThisSecond_;
            encoded = encodedThisSecond_;
            capturedThisSecond_ = waitedThisSecond_ = encodedThisSecond_ = 0;
        }
        auto encoder = currentEncoder();
        if (!encoder || captured <= 5) return;
        double missed = double(captured - encoded) / double(captured);
        std::int64_t depth = encoder->maxInFlight();
        if (missed > 0.05 && depth < 2) {
            calmSeconds_ = 0;
            encoder->setMaxInFlight(2);
        } else if (captured <= 29 && depth >= 2 && missed < 0.01) {
            if (++calmSeconds_ == 5) {
                calmSeconds_ = 0;
                encoder->setMaxInFlight(1);
            }
        } else {
            calmSeconds_ = 0;
        }
    }

private:
    std::shared_ptr<VideoEncoder> currentEncoder() {
        std::lock_guard guard(lock_);
        return encoder_;
    }

    std::shared_ptr<VideoEncoder> makeEncoder(int width, int height) {
        auto encoder = VideoEncoder::create(EncoderConfig(width, height, options_.fps, options_.bitrate,
                                                          VideoCodec::h264, Chroma::yuv420, 1, options_.maxFrameQP),
                                            std::make_shared<SoftwareEncoders>(options_.encoderThreads));
        encoder->setOnFrame([this](EncodedFrame frame) { onPacket(frame); });
        std::lock_guard guard(lock_);
        encoder_ = encoder;
        return encoder;
    }

    void onPacket(const EncodedFrame& frame) {
        const std::uint64_t now = Clock::micros();
        std::lock_guard guard(lock_);
        ++encodedThisSecond_;
        // libx264 writes its settings into the first frame only.
        if (!figures_.encoderOptions) figures_.encoderOptions = X264Options::find(frame.data.data(), frame.data.size());
        if (!measuring_) return;
        ++figures_.encoded;
        figures_.bytes += std::int64_t(frame.data.size());
        figures_.encode.add(frame.encodeSeconds * 1000);
        if (auto tick = clock_->firedAtOrBefore(std::uint64_t(frame.pts.value)))
            figures_.captureToPacket.add(millis(*tick, now));
    }

    RunOptions options_;
    std::shared_ptr<RecordingClock> clock_;
    std::shared_ptr<VideoEncoder> encoder_;
    std::mutex lock_;
    bool measuring_ = false;
    Figures figures_;
    std::int64_t taken_ = 0;
    std::optional<std::string> failure_;
    std::int64_t capturedThisSecond_ = 0;
    std::int64_t waitedThisSecond_ = 0;
    std::int64_t encodedThisSecond_ = 0;
    int calmSeconds_ = 0;
};

void runFor(double seconds, Pipeline& pipeline) {
    auto end = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_until(std::min(next, end));
        if (std::chrono::steady_clock::now() >= next) {
            pipeline.adjustDepth();
            next += std::chrono::seconds(1);
        }
    }
}

} // namespace

Figures runOurPipeline(const RunOptions& options) {
    auto clock = std::make_shared<RecordingClock>();
    auto desktop = X11Desktop::open(options.displayName, clock);
    Pipeline pipeline(options, clock);
    {
        DisplayCapture capture(desktop->displayList(), desktop->screenSource());
        capture.setOnFrame([&pipeline](const ScreenFrame& frame) { pipeline.onCapture(frame); });
        capture.setOnStopped([&pipeline](std::exception_ptr) { pipeline.fail("the capture stopped by itself"); });
        if (options.paced)
            capture.setGate([&pipeline](int framesOnTheWay) { return pipeline.encoderHasRoom(framesOnTheWay); });
        CaptureOptions captureOptions;
        captureOptions.displayID = desktop->displayList()->mainDisplayID().value();
        captureOptions.fps = options.fps;
        captureOptions.pixelFormat = PixelFormat::nv12FullRange;
        capture.start(captureOptions);
        runFor(options.warmupSeconds, pipeline);
        pipeline.startMeasuring();
        double cpuBefore = cpuSeconds();
        auto started = std::chrono::steady_clock::now();
        runFor(options.seconds, pipeline);
        Figures figures = pipeline.stopMeasuring();
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        figures.cpuSeconds = cpuSeconds() - cpuBefore;
        figures.name = options.paced ? "ours" : "ours, unpaced";
        capture.stop();
        return figures;
    }
}

} // namespace quillmoor::bench
