#include "platform/media/FfmpegEncoderSession.hpp"

#include "platform/media/AnnexB.hpp"
#include "platform/media/EncoderInput.hpp"
#include "platform/media/FfmpegPointers.hpp"
#include "platform/media/ParameterSetRecord.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace quillmoor {

namespace {

/// The rate controller may run this many frames ahead of the average: a short buffer keeps every frame close
/// to its share of the bitrate, so a burst never queues up behind the network.
constexpr std::int64_t vbvFrames = 2;
constexpr int defaultFrameRate = 30;
constexpr int highestQuantiser = 51;
constexpr int maximumDimension = 16384;

struct Settings {
    bool realTime = false;
    bool allowFrameReordering = true;
    int fps = 0;
    std::int64_t bitrate = 0;
    int keyFrameInterval = -1;
    std::optional<ProfileLevel> profileLevel;
    std::optional<EntropyMode> entropyMode;
    ColorPrimaries primaries = ColorPrimaries::itu709_2;
    TransferFunction transfer = TransferFunction::sRGB;
    YCbCrMatrix matrix = YCbCrMatrix::itu709_2;
    std::optional<int> maxQP;
    std::optional<int> maxFrameDelay;
};

struct EncodeJob {
    std::shared_ptr<const PixelBuffer> frame;
    MediaTime pts;
    bool forceKeyframe = false;
    EncoderSession::OutputHandler handler;
};

/// A frame inside the encoder, waiting for its packet.
struct Pending {
    std::int64_t sequence = 0;
    MediaTime pts;
    EncoderSession::OutputHandler handler;
};

const char* encoderName(FfmpegEncoderSession::Backend backend, VideoCodec codec) {
    switch (backend) {
    case FfmpegEncoderSession::Backend::x264: return "libx264";
    case FfmpegEncoderSession::Backend::x265: return "libx265";
    case FfmpegEncoderSession::Backend::vaapi: return codec == VideoCodec::h264 ? "h264_vaapi" : "hevc_vaapi";
    }
    return "";
}

bool fitsCodec(FfmpegEncoderSession::Backend backend, VideoCodec codec) {
    if (backend == FfmpegEncoderSession::Backend::x264) return codec == VideoCodec::h264;
    if (backend == FfmpegEncoderSession::Backend::x265) return codec == VideoCodec::hevc;
    return true;
}

bool profileFitsCodec(ProfileLevel level, VideoCodec codec) {
    return (level == ProfileLevel::h264High) == (codec == VideoCodec::h264);
}

/// The layout captured frames must have for this session.
std::uint32_t inputPixelFormat(const Settings& settings) {
    return settings.profileLevel == ProfileLevel::hevcMain42210 ? PixelFormat::p210FullRange
                                                                : PixelFormat::nv12FullRange;
}

struct PictureArea {
    int width = 0;
    int height = 0;
};

/// The picture encoded of a frame: the whole frame where its chroma layout allows, else all of it but its last
/// column or row. Chroma at half width (4:2:0, 4:2:2) takes an even width and at half height (4:2:0) an even
/// height: libx264 and libx265 refuse odd sides there, and the cropping a stream carries (which VAAPI's encoders
/// write for their aligned surfaces) counts in chroma samples, so it cannot take off a single luma column or row.
PictureArea encodedPicture(bool halfHeightChroma, int width, int height) {
    return {width & ~1, halfHeightChroma ? height & ~1 : height};
}

AVColorPrimaries avPrimaries(ColorPrimaries primaries) {
    return primaries == ColorPrimaries::p3D65 ? AVCOL_PRI_SMPTE432 : AVCOL_PRI_BT709;
}

template <typename T>
const T* as(const EncoderPropertyValue& value) {
    return std::get_if<T>(&value);
}

std::int32_t setInteger(const EncoderPropertyValue& value, std::int64_t lowest, std::int64_t highest, auto store) {
    const auto* number = as<std::int64_t>(value);
    if (!number || *number < lowest || *number > highest) return AVERROR(EINVAL);
    store(*number);
    return 0;
}

template <typename T>
std::int32_t setValue(const EncoderPropertyValue& value, auto store) {
    const auto* typed = as<T>(value);
    if (!typed) return AVERROR(EINVAL);
    store(*typed);
    return 0;
}

} // namespace

struct FfmpegEncoderSession::State {
    Options options;
    Settings settings;
    /// What of each frame is encoded, from its top-left corner; known once the profile is.
    PictureArea picture;

    AVCodecContext* context = nullptr;
    AVBufferRef* device = nullptr;
    FramePtr scratch;
    std::shared_ptr<const StreamDescription> description;
    std::atomic<bool> opened{false};
    std::atomic<std::int64_t> pendingBitrate{0};
    std::int64_t nextSequence = 0;
    std::deque<Pending> pending;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<EncodeJob> queue;
    bool busy = false;
    bool stopping = false;
    std::thread::id workerID;

    ~State() {
        avcodec_free_context(&context);
        av_buffer_unref(&device);
    }

    bool isSoftware() const { return options.backend != Backend::vaapi; }

    std::int32_t set(EncoderProperty property, const EncoderPropertyValue& value);
    std::int32_t open();
    std::int32_t tryOpen(const AVCodec* codec, bool lowPower);
    std::int32_t configureContext(const AVCodec* codec);
    std::int32_t setPrivateOptions();
    std::int32_t attachHardwareFrames();
    void describeSize(StreamDescription& described) const;
    std::int64_t vbvSize(std::int64_t bitrate) const { return bitrate * vbvFrames / settings.fps; }

    void run();
    void encode(EncodeJob& job);
    FramePtr converted(const PixelBuffer& frame, std::int32_t& status);
    void applyPendingBitrate();
    void drainPackets(AVPacket* packet);
    void deliver(const AVPacket& packet);
    void releaseAll(std::int32_t status);
};

std::int32_t FfmpegEncoderSession::State::set(EncoderProperty property, const EncoderPropertyValue& value) {
    Settings& s = settings;
    switch (property) {
    case EncoderProperty::realTime: return setValue<bool>(value, [&](bool v) { s.realTime = v; });
    case EncoderProperty::allowFrameReordering:
        return setValue<bool>(value, [&](bool v) { s.allowFrameReordering = v; });
    case EncoderProperty::expectedFrameRate:
        return setInteger(value, 1, 1000, [&](std::int64_t v) { s.fps = int(v); });
    case EncoderProperty::averageBitRate:
        return setInteger(value, 1000, std::int64_t(1) << 40, [&](std::int64_t v) { s.bitrate = v; });
    case EncoderProperty::maxKeyFrameInterval:
        return setInteger(value, 1, 1 << 30, [&](std::int64_t v) { s.keyFrameInterval = int(v); });
    case EncoderProperty::profileLevel: {
        const auto* level = as<ProfileLevel>(value);
        if (!level || !profileFitsCodec(*level, options.codec)) return AVERROR(EINVAL);
        s.profileLevel = *level;
        return 0;
    }
    case EncoderProperty::h264EntropyMode:
        if (options.codec != VideoCodec::h264) return AVERROR(ENOSYS);
        return setValue<EntropyMode>(value, [&](EntropyMode v) { s.entropyMode = v; });
    case EncoderProperty::colorPrimaries: return setValue<ColorPrimaries>(value, [&](auto v) { s.primaries = v; });
    case EncoderProperty::transferFunction:
        return setValue<TransferFunction>(value, [&](auto v) { s.transfer = v; });
    case EncoderProperty::ycbcrMatrix: return setValue<YCbCrMatrix>(value, [&](auto v) { s.matrix = v; });
    case EncoderProperty::maxAllowedFrameQP:
        // VAAPI's rate control has no per-frame quantiser ceiling.
        if (!isSoftware()) return AVERROR(ENOSYS);
        return setInteger(value, 0, highestQuantiser, [&](std::int64_t v) { s.maxQP = int(v); });
    case EncoderProperty::maxFrameDelayCount:
        return setInteger(value, 0, 1 << 30, [&](std::int64_t v) { s.maxFrameDelay = int(v); });
    case EncoderProperty::usingHardwareAcceleratedVideoEncoder: return AVERROR(EPERM);
    }
    return AVERROR(EINVAL);
}

std::int32_t FfmpegEncoderSession::State::configureContext(const AVCodec* codec) {
    context = avcodec_alloc_context3(codec);
    if (!context) return AVERROR(ENOMEM);
    if (settings.fps == 0) settings.fps = defaultFrameRate;
    if (!settings.profileLevel)
        settings.profileLevel = options.codec == VideoCodec::h264 ? ProfileLevel::h264High : ProfileLevel::hevcMain;
    bool tenBit = settings.profileLevel == ProfileLevel::hevcMain42210;
    picture = encodedPicture(!tenBit, options.width, options.height);
    if (picture.width < 1 || picture.height < 1) return AVERROR(EINVAL);
    context->width = picture.width;
    context->height = picture.height;
    context->time_base = {1, settings.fps};
    context->framerate = {settings.fps, 1};
    if (settings.bitrate > 0) {
        context->bit_rate = settings.bitrate;
        context->rc_max_rate = settings.bitrate;
        context->rc_buffer_size = int(std::min<std::int64_t>(vbvSize(settings.bitrate), INT32_MAX));
    }
    if (settings.keyFrameInterval > 0) context->gop_size = settings.keyFrameInterval;
    if (!settings.allowFrameReordering) context->max_b_frames = 0;
    context->color_primaries = avPrimaries(settings.primaries);
    context->color_trc = AVCOL_TRC_IEC61966_2_1;
    context->colorspace = AVCOL_SPC_BT709;
    // Captured frames are full range ('420f' and 'xf22'), so the stream says so.
    context->color_range = AVCOL_RANGE_JPEG;
    if (settings.maxQP && options.backend == Backend::x264) context->qmax = *settings.maxQP;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->thread_count = options.threads;
    switch (options.backend) {
    case Backend::x264: context->pix_fmt = AV_PIX_FMT_NV12; break;
    case Backend::x265: context->pix_fmt = tenBit ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P; break;
    case Backend::vaapi:
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        context->profile = options.codec == VideoCodec::h264 ? FF_PROFILE_H264_HIGH
                           : tenBit                           ? FF_PROFILE_HEVC_REXT
                                                              : FF_PROFILE_HEVC_MAIN;
        return attachHardwareFrames();
    }
    return 0;
}

std::int32_t FfmpegEncoderSession::State::attachHardwareFrames() {
    int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, options.renderNode.c_str(), nullptr, 0);
    if (status < 0) return status;
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    if (!frames) return AVERROR(ENOMEM);
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = AV_PIX_FMT_VAAPI;
    framesContext->sw_format = settings.profileLevel == ProfileLevel::hevcMain42210 ? AV_PIX_FMT_Y210 : AV_PIX_FMT_NV12;
    framesContext->width = picture.width;
    framesContext->height = picture.height;
    framesContext->initial_pool_size = 4;
    status = av_hwframe_ctx_init(frames);
    if (status >= 0) context->hw_frames_ctx = av_buffer_ref(frames);
    av_buffer_unref(&frames);
    return status;
}

std::int32_t FfmpegEncoderSession::State::setPrivateOptions() {
    auto set = [&](const char* name, const std::string& value) {
        return av_opt_set(context->priv_data, name, value.c_str(), 0);
    };
    int status = 0;
    auto check = [&](int result) {
        if (status == 0 && result < 0) status = result;
    };
    bool forcedIdr = true;
    switch (options.backend) {
    case Backend::x264:
        check(set("preset", "ultrafast"));
        if (settings.realTime) check(set("tune", "zerolatency"));
        check(set("profile", "high"));
        // The ultrafast preset turns CABAC off; it is put back after the preset is applied.
        if (settings.entropyMode) check(set("coder", settings.entropyMode == EntropyMode::cabac ? "1" : "0"));
        break;
    case Backend::x265: {
        check(set("preset", "ultrafast"));
        if (settings.realTime) check(set("tune", "zerolatency"));
        check(set("profile", settings.profileLevel == ProfileLevel::hevcMain42210 ? "main422-10" : "main"));
        // x265 sizes its thread pools from the machine and pins them itself, so it is bounded here. Without a
        // closed GOP a forced keyframe comes out as a CRA picture that a decoder cannot start from.
        std::string params = "pools=" + std::to_string(options.threads) + ":frame-threads=1:open-gop=0:log-level=error";
        if (settings.maxQP) params += ":qpmax=" + std::to_string(*settings.maxQP);
        check(set("x265-params", params));
        break;
    }
    case Backend::vaapi:
        forcedIdr = false;
        if (settings.maxFrameDelay) check(set("async_depth", "1"));
        if (options.codec == VideoCodec::h264 && settings.entropyMode)
            check(set("coder", settings.entropyMode == EntropyMode::cabac ? "1" : "0"));
        break;
    }
    if (forcedIdr) check(set("forced-idr", "1"));
    return status;
}

std::int32_t FfmpegEncoderSession::State::tryOpen(const AVCodec* codec, bool lowPower) {
    std::int32_t status = configureContext(codec);
    if (status == 0) status = setPrivateOptions();
    if (status == 0 && lowPower) status = av_opt_set(context->priv_data, "low_power", "1", 0);
    if (status == 0) status = avcodec_open2(context, codec, nullptr);
    if (status < 0) {
        avcodec_free_context(&context);
        av_buffer_unref(&device);
    }
    return status;
}

std::int32_t FfmpegEncoderSession::State::open() {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName(options.backend, options.codec));
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    std::int32_t status = tryOpen(codec, false);
    // Some GPUs encode only on their low-power entry point.
    if (status < 0 && options.backend == Backend::vaapi) status = tryOpen(codec, true);
    if (status < 0) return status;
    auto described = std::make_shared<StreamDescription>();
    described->parameterSets =
        AnnexB::parameterSets(options.codec, ByteView(context->extradata, std::size_t(context->extradata_size)));
    describeSize(*described);
    described->nalUnitHeaderLength = 4;
    description = std::move(described);
    opened = true;
    return 0;
}

// A device checks the size a stream announces against what its parameter sets say; an encoder that codes more
// than it was given (macroblock rounding) says what it shows in its cropping, so the size is read from there.
void FfmpegEncoderSession::State::describeSize(StreamDescription& described) const {
    described.width = picture.width;
    described.height = picture.height;
    const int sps = options.codec == VideoCodec::h264 ? AnnexB::h264Sps : AnnexB::hevcSps;
    for (const Bytes& set : described.parameterSets) {
        if (AnnexB::nalType(options.codec, set) != sps) continue;
        if (const auto size = ParameterSetRecord::pictureSize(options.codec, set)) {
            described.width = int(size->width);
            described.height = int(size->height);
        }
        return;
    }
}

void FfmpegEncoderSession::State::run() {
    for (;;) {
        EncodeJob job;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            job = std::move(queue.front());
            queue.pop_front();
            busy = true;
        }
        encode(job);
        {
            std::lock_guard guard(lock);
            busy = false;
        }
        changed.notify_all();
    }
}

void FfmpegEncoderSession::State::applyPendingBitrate() {
    std::int64_t bitrate = pendingBitrate.exchange(0);
    if (bitrate == 0) return;
    // libx264's wrapper compares these with its running configuration before each frame and reconfigures.
    context->bit_rate = bitrate;
    context->rc_max_rate = bitrate;
    context->rc_buffer_size = int(std::min<std::int64_t>(vbvSize(bitrate), INT32_MAX));
}

FramePtr FfmpegEncoderSession::State::converted(const PixelBuffer& frame, std::int32_t& status) {
    if (!scratch) {
        scratch.reset(av_frame_alloc());
        if (!scratch) {
            status = AVERROR(ENOMEM);
            return nullptr;
        }
        bool tenBit = frame.pixelFormat() == PixelFormat::p210FullRange;
        scratch->format = isSoftware() ? (tenBit ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P) : AV_PIX_FMT_Y210;
        scratch->width = picture.width;
        scratch->height = picture.height;
        status = av_frame_get_buffer(scratch.get(), 0);
    } else {
        // The encoder may still hold the previous frame's buffer; then a fresh one is made.
        status = av_frame_make_writable(scratch.get());
    }
    if (status < 0) {
        scratch.reset();
        return nullptr;
    }
    const auto& luma = frame.plane(0);
    const auto& chroma = frame.plane(1);
    AVFrame& out = *scratch;
    if (out.format == AV_PIX_FMT_YUV420P) {
        EncoderInput::nv12ToPlanar420(luma.data, luma.bytesPerRow, chroma.data, chroma.bytesPerRow, out.width,
                                      out.height, out.data[0], out.linesize[0], out.data[1], out.linesize[1],
                                      out.data[2], out.linesize[2]);
    } else if (out.format == AV_PIX_FMT_YUV422P10LE) {
        EncoderInput::p210ToPlanar422Low10(luma.data, luma.bytesPerRow, chroma.data, chroma.bytesPerRow, out.width,
                                           out.height, out.data[0], out.linesize[0], out.data[1], out.linesize[1],
                                           out.data[2], out.linesize[2]);
    } else {
        EncoderInput::p210ToPacked422(luma.data, luma.bytesPerRow, chroma.data, chroma.bytesPerRow, out.width,
                                      out.height, out.data[0], out.linesize[0]);
    }
    FramePtr copy(av_frame_alloc());
    if (!copy || (status = av_frame_ref(copy.get(), scratch.get())) < 0) {
        if (status == 0) status = AVERROR(ENOMEM);
        return nullptr;
    }
    return copy;
}

namespace {

/// The captured frame as an AVFrame of `picture` (its top-left part) without copying: the frame's buffer stays
/// alive for as long as FFmpeg holds a reference to it.
FramePtr wrapped(const std::shared_ptr<const PixelBuffer>& frame, PictureArea picture, std::int32_t& status) {
    FramePtr out(av_frame_alloc());
    auto* keep = new std::shared_ptr<const PixelBuffer>(frame);
    const auto& luma = frame->plane(0);
    AVBufferRef* buffer = out ? av_buffer_create(
                                    luma.data, std::size_t(luma.bytesPerRow) * std::size_t(luma.height),
                                    [](void* opaque, std::uint8_t*) {
                                        delete static_cast<std::shared_ptr<const PixelBuffer>*>(opaque);
                                    },
                                    keep, AV_BUFFER_FLAG_READONLY)
                              : nullptr;
    if (!buffer) {
        delete keep;
        status = AVERROR(ENOMEM);
        return nullptr;
    }
    out->buf[0] = buffer;
    out->format = AV_PIX_FMT_NV12;
    out->width = picture.width;
    out->height = picture.height;
    for (int i = 0; i < 2; ++i) {
        out->data[i] = frame->plane(i).data;
        out->linesize[i] = frame->plane(i).bytesPerRow;
    }
    return out;
}

} // namespace

void FfmpegEncoderSession::State::encode(EncodeJob& job) {
    std::int32_t status = 0;
    bool nv12 = job.frame->pixelFormat() == PixelFormat::nv12FullRange;
    FramePtr input;
    if (options.backend == Backend::x264 || (options.backend == Backend::vaapi && nv12))
        input = wrapped(job.frame, picture, status);
    else
        input = converted(*job.frame, status);
    if (input && options.backend == Backend::vaapi) {
        FramePtr hardware(av_frame_alloc());
        status = hardware ? av_hwframe_get_buffer(context->hw_frames_ctx, hardware.get(), 0) : AVERROR(ENOMEM);
        if (status >= 0) status = av_hwframe_transfer_data(hardware.get(), input.get(), 0);
        input = status >= 0 ? std::move(hardware) : nullptr;
    }
    if (!input) {
        job.handler(status < 0 ? status : AVERROR(ENOMEM), std::nullopt);
        return;
    }
    applyPendingBitrate();
    std::int64_t sequence = nextSequence++;
    input->pts = sequence;
    input->pict_type = job.forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    status = avcodec_send_frame(context, input.get());
    input.reset();
    if (status < 0) {
        job.handler(status, std::nullopt);
        return;
    }
    pending.push_back({sequence, job.pts, std::move(job.handler)});
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        releaseAll(AVERROR(ENOMEM));
        return;
    }
    drainPackets(packet.get());
}

void FfmpegEncoderSession::State::drainPackets(AVPacket* packet) {
    for (;;) {
        int status = avcodec_receive_packet(context, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) {
            releaseAll(status);
            return;
        }
        deliver(*packet);
        av_packet_unref(packet);
    }
    // These encoders run without delay, so a frame with no packet by now was dropped by the encoder.
    releaseAll(0);
}

void FfmpegEncoderSession::State::deliver(const AVPacket& packet) {
    while (!pending.empty() && pending.front().sequence < packet.pts) {
        auto skipped = std::move(pending.front());
        pending.pop_front();
        skipped.handler(0, std::nullopt);
    }
    if (pending.empty() || pending.front().sequence != packet.pts) return;
    Pending frame = std::move(pending.front());
    pending.pop_front();
    EncodedSample sample;
    sample.data = AnnexB::toLengthPrefixed(options.codec, ByteView(packet.data, std::size_t(packet.size)));
    sample.notSync = (packet.flags & AV_PKT_FLAG_KEY) == 0;
    sample.pts = frame.pts;
    sample.description = description;
    frame.handler(0, std::move(sample));
}

void FfmpegEncoderSession::State::releaseAll(std::int32_t status) {
    while (!pending.empty()) {
        auto frame = std::move(pending.front());
        pending.pop_front();
        frame.handler(status, std::nullopt);
    }
}

EncoderSessionFactory::Created FfmpegEncoderSession::create(const Options& options) {
    // The encoders' own chatter (settings and statistics at info level) has no place on the server's stderr.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    if (!fitsCodec(options.backend, options.codec)) return {AVERROR(EINVAL), nullptr};
    if (options.width < 1 || options.height < 1 || options.width > maximumDimension ||
        options.height > maximumDimension)
        return {AVERROR(EINVAL), nullptr};
    if (!avcodec_find_encoder_by_name(encoderName(options.backend, options.codec)))
        return {AVERROR_ENCODER_NOT_FOUND, nullptr};
    auto state = std::make_shared<State>();
    state->options = options;
    state->options.threads = std::max(1, options.threads);
    return {0, std::unique_ptr<EncoderSession>(new FfmpegEncoderSession(std::move(state)))};
}

FfmpegEncoderSession::FfmpegEncoderSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

FfmpegEncoderSession::~FfmpegEncoderSession() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (!worker_.joinable()) return;
    // Dropped from inside an output handler: the worker finishes the queue and then lets go of the state.
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else
        worker_.join();
}

std::int32_t FfmpegEncoderSession::setProperty(EncoderProperty property, const EncoderPropertyValue& value) {
    if (!state_->opened) return state_->set(property, value);
    if (property != EncoderProperty::averageBitRate || state_->options.backend != Backend::x264)
        return AVERROR(ENOSYS);
    const auto* bitrate = std::get_if<std::int64_t>(&value);
    if (!bitrate || *bitrate < 1000) return AVERROR(EINVAL);
    state_->pendingBitrate = *bitrate;
    return 0;
}

std::optional<bool> FfmpegEncoderSession::boolProperty(EncoderProperty property) const {
    switch (property) {
    case EncoderProperty::usingHardwareAcceleratedVideoEncoder: return state_->options.backend == Backend::vaapi;
    case EncoderProperty::realTime: return state_->settings.realTime;
    case EncoderProperty::allowFrameReordering: return state_->settings.allowFrameReordering;
    default: return std::nullopt;
    }
}

std::int32_t FfmpegEncoderSession::prepare() {
    if (state_->opened) return 0;
    std::int32_t status = state_->open();
    if (status < 0) return status;
    worker_ = std::thread([state = state_] { state->run(); });
    std::lock_guard guard(state_->lock);
    state_->workerID = worker_.get_id();
    return 0;
}

std::int32_t FfmpegEncoderSession::encodeFrame(std::shared_ptr<const PixelBuffer> frame, MediaTime pts,
                                               bool forceKeyframe, OutputHandler handler) {
    if (!state_->opened) return AVERROR(EINVAL);
    if (!frame || frame->width() != state_->options.width || frame->height() != state_->options.height ||
        frame->pixelFormat() != inputPixelFormat(state_->settings))
        return AVERROR(EINVAL);
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping) return AVERROR_EXIT;
        state_->queue.push_back({std::move(frame), pts, forceKeyframe, std::move(handler)});
    }
    state_->changed.notify_all();
    return 0;
}

void FfmpegEncoderSession::completeFrames() {
    std::unique_lock guard(state_->lock);
    if (state_->workerID == std::this_thread::get_id()) return;
    state_->changed.wait(guard, [&] { return state_->queue.empty() && !state_->busy; });
}

} // namespace quillmoor
