#include "platform/media/VaapiProbe.hpp"

#include "platform/media/FfmpegEncoderSession.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillmoor {

namespace {

constexpr int probeWidth = 1920;
constexpr int probeHeight = 1080;

std::vector<std::string> renderNodes(const std::string& directory) {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::int32_t openDevice(const std::string& node) {
    AVBufferRef* device = nullptr;
    int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
    av_buffer_unref(&device);
    return status;
}

bool opens(const std::string& node, VideoCodec codec, ProfileLevel level) {
    auto created = FfmpegEncoderSession::create(
        {FfmpegEncoderSession::Backend::vaapi, codec, probeWidth, probeHeight, 1, node});
    if (!created.session) return false;
    created.session->setProperty(EncoderProperty::profileLevel, level);
    return created.session->prepare() == 0;
}

} // namespace

VaapiProbe VaapiProbe::run(const std::string& directory) {
    VaapiProbe probe;
    probe.status_ = AVERROR(ENODEV);
    for (const auto& node : renderNodes(directory)) {
        std::int32_t status = openDevice(node);
        if (status < 0) {
            if (probe.status_ < 0) probe.status_ = status;
            continue;
        }
        probe.status_ = 0;
        for (VideoCodec codec : allVideoCodecs) {
            for (Chroma chroma : supportedChroma(codec)) {
                ProfileLevel level = profileLevel(codec, chroma);
                if (opens(node, codec, level)) probe.offers_.push_back({codec, level, node});
            }
        }
    }
    return probe;
}

const VaapiProbe& VaapiProbe::shared() {
    static const VaapiProbe probe = run("/dev/dri");
    return probe;
}

HardwareProfileSupport VaapiProbe::support(VideoCodec codec) const {
    if (status_ < 0) return {status_, std::nullopt};
    std::vector<ProfileLevel> levels;
    for (const auto& offer : offers_) {
        if (offer.codec == codec && std::find(levels.begin(), levels.end(), offer.level) == levels.end())
            levels.push_back(offer.level);
    }
    return {0, levels};
}

std::optional<std::string> VaapiProbe::renderNodeFor(VideoCodec codec) const {
    for (const auto& offer : offers_) {
        if (offer.codec == codec) return offer.renderNode;
    }
    return std::nullopt;
}

} // namespace quillmoor
