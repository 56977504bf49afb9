#include "protocol/device/tests/EncodedFixture.hpp"

#include "platform/media/AnnexB.hpp"
#include "platform/media/FfmpegPointers.hpp"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <stdexcept>

namespace quillmoor::testing {

namespace {

void check(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

void paint(AVFrame& frame, int index) {
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    const bool wide = format->comp[0].depth > 8;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, format->log2_chroma_w);
        const int height = plane == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, format->log2_chroma_h);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane];
            for (int x = 0; x < width; ++x) {
                const int value = plane == 0 ? 16 + (x + y + 3 * index) % 200 : 128 + (plane == 1 ? index % 40 : -(y % 40));
                if (wide) {
                    row[2 * x] = std::uint8_t(value << 2);
                    row[2 * x + 1] = std::uint8_t((value << 2) >> 8);
                } else {
                    row[x] = std::uint8_t(value);
                }
            }
        }
    }
}

void collect(AVCodecContext& context, AVPacket& packet, VideoCodec codec, EncodedFixture& fixture) {
    for (;;) {
        const int status = avcodec_receive_packet(&context, &packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        check(status, "receive packet");
        fixture.frames.push_back(AnnexB::toLengthPrefixed(codec, ByteView(packet.data, std::size_t(packet.size))));
        fixture.pts.push_back(packet.pts);
        av_packet_unref(&packet);
    }
}

} // namespace

EncodedFixture encodeFixture(const std::string& encoder, const std::string& pixelFormat, int width, int height,
                             int frameCount) {
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (!codec) throw std::runtime_error("no encoder " + encoder);
    const VideoCodec videoCodec = codec->id == AV_CODEC_ID_HEVC ? VideoCodec::hevc : VideoCodec::h264;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = width;
    context->height = height;
    context->pix_fmt = av_get_pix_fmt(pixelFormat.c_str());
    context->time_base = {1, 30};
    context->framerate = {30, 1};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->thread_count = 1;
    if (encoder == "libx265") av_opt_set(context->priv_data, "x265-params", "pools=1:frame-threads=1:log-level=error", 0);
    check(avcodec_open2(context.get(), codec, nullptr), "open encoder");

    EncodedFixture fixture;
    fixture.format.codec = videoCodec;
    fixture.format.pixelWidth = width;
    fixture.format.pixelHeight = height;
    fixture.format.parameterSets =
        AnnexB::parameterSets(videoCodec, ByteView(context->extradata, std::size_t(context->extradata_size)));
    fixture.format.nalLengthSize = 4;
    fixture.format.chroma = pixelFormat == "yuv422p10le" ? Chroma::yuv422_10 : Chroma::yuv420;

    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    for (int index = 0; index < frameCount; ++index) {
        check(av_frame_make_writable(frame.get()), "writable frame");
        paint(*frame, index);
        frame->pts = index;
        check(avcodec_send_frame(context.get(), frame.get()), "send frame");
        collect(*context, *packet, videoCodec, fixture);
    }
    check(avcodec_send_frame(context.get(), nullptr), "flush encoder");
    collect(*context, *packet, videoCodec, fixture);
    return fixture;
}

} // namespace quillmoor::testing
