#include "platform/media/FfmpegEncoderFactory.hpp"

#include "platform/media/FfmpegEncoderSession.hpp"
#include "platform/media/VaapiProbe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <thread>

namespace quillmoor {

namespace {

/// Half the cores, at most four: sliced encoding gains little beyond that at 1080p, and capture, conversion and
/// the network need the rest.
int defaultThreads() {
    int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, 4);
}

} // namespace

FfmpegEncoderFactory::FfmpegEncoderFactory(Options options)
    : threads_(options.threads > 0 ? options.threads : defaultThreads()) {}

std::shared_ptr<FfmpegEncoderFactory> FfmpegEncoderFactory::shared() {
    static auto factory = std::make_shared<FfmpegEncoderFactory>(Options{});
    return factory;
}

EncoderSessionFactory::Created FfmpegEncoderFactory::create(EncoderSpecification specification, int width,
                                                            int height, VideoCodec codec) {
    using Backend = FfmpegEncoderSession::Backend;
    if (specification == EncoderSpecification::lowLatencyRateControl) {
        Backend backend = codec == VideoCodec::h264 ? Backend::x264 : Backend::x265;
        return FfmpegEncoderSession::create({backend, codec, width, height, threads_, {}});
    }
    const auto& probe = VaapiProbe::shared();
    auto node = probe.renderNodeFor(codec);
    if (!node) {
        std::int32_t status = probe.support(codec).status;
        return {status < 0 ? status : AVERROR_ENCODER_NOT_FOUND, nullptr};
    }
    return FfmpegEncoderSession::create({Backend::vaapi, codec, width, height, threads_, *node});
}

HardwareProfileSupport FfmpegEncoderFactory::hardwareProfiles(VideoCodec codec) {
    return VaapiProbe::shared().support(codec);
}

} // namespace quillmoor
