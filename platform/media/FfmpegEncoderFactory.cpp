#include "platform/media/FfmpegEncoderFactory.hpp"

#include "platform/media/FfmpegEncoderSession.hpp"
#include "platform/media/VaapiProbe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <thread>

namespace quillmoor {

namespace {

/// For a 1080p frame half the cores, at most four: sliced encoding gains little beyond that there, and capture,
/// conversion and the network need the rest. A larger frame gets as many more as it has pixels (each thread
/// encodes one slice, so a 2160p frame keeps pace only with four times the threads), up to every core.
int defaultThreads(int width, int height) {
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const double pixels = double(width) * double(height) / (1920.0 * 1080.0);
    const double threads = std::ceil(double(std::clamp(cores / 2, 1, 4)) * std::max(pixels, 1.0));
    return int(std::min(threads, double(cores)));
}

} // namespace

FfmpegEncoderFactory::FfmpegEncoderFactory(Options options) : threads_(options.threads) {}

int FfmpegEncoderFactory::threads(int width, int height) const {
    return threads_ > 0 ? threads_ : defaultThreads(width, height);
}

std::shared_ptr<FfmpegEncoderFactory> FfmpegEncoderFactory::shared() {
    static auto factory = std::make_shared<FfmpegEncoderFactory>(Options{});
    return factory;
}

EncoderSessionFactory::Created FfmpegEncoderFactory::create(EncoderSpecification specification, int width,
                                                            int height, VideoCodec codec) {
    using Backend = FfmpegEncoderSession::Backend;
    if (specification == EncoderSpecification::lowLatencyRateControl) {
        Backend backend = codec == VideoCodec::h264 ? Backend::x264 : Backend::x265;
        return FfmpegEncoderSession::create({backend, codec, width, height, threads(width, height), {}});
    }
    const auto& probe = VaapiProbe::shared();
    auto node = probe.renderNodeFor(codec);
    if (!node) {
        std::int32_t status = probe.support(codec).status;
        return {status < 0 ? status : AVERROR_ENCODER_NOT_FOUND, nullptr};
    }
    return FfmpegEncoderSession::create({Backend::vaapi, codec, width, height, threads(width, height), *node});
}

HardwareProfileSupport FfmpegEncoderFactory::hardwareProfiles(VideoCodec codec) {
    return VaapiProbe::shared().support(codec);
}

} // namespace quillmoor
