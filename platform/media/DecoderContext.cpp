#include "platform/media/DecoderContext.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace quillmoor {

DecoderContext DecoderContext::open(VideoCodec codec, const Bytes& configurationRecord, bool strict) {
    const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!decoder) return {AVERROR_DECODER_NOT_FOUND, nullptr};
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) return {AVERROR(ENOMEM), nullptr};
    // The decoder reads its extradata in whole words, so the copy carries FFmpeg's zeroed padding.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(configurationRecord.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return {AVERROR(ENOMEM), nullptr};
    std::memcpy(context->extradata, configurationRecord.data(), configurationRecord.size());
    context->extradata_size = int(configurationRecord.size());
    if (strict) {
        // A check of the parameter sets decodes no picture: one thread is enough.
        context->err_recognition |= AV_EF_EXPLODE;
        context->thread_count = 1;
    } else {
        // Slices are decoded side by side within a frame: frame threads would hold each frame back for as
        // many frames as there are threads, which a live picture cannot afford.
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = 0;
    }
    const int status = avcodec_open2(context.get(), decoder, nullptr);
    if (status < 0) return {status, nullptr};
    return {0, std::move(context)};
}

} // namespace quillmoor
