#include "platform/media/FrameConverter.hpp"

#include "platform/media/Bt709Nv12.hpp"
#include "platform/media/FfmpegPointers.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmoor {

namespace {

void checkSize(int width, int height) {
    if (width < 1 || height < 1 || width > PixelBuffer::maximumDimension || height > PixelBuffer::maximumDimension)
        throw std::invalid_argument("conversion size out of range");
}

// Wraps memory we own in a frame without copying it: swscale copies any frame whose buffer is not refcounted.
void noFree(void*, std::uint8_t*) {}

FramePtr wrap(AVPixelFormat format, int width, int height, std::uint8_t* const* planes, const int* strides,
              int planeCount, std::size_t extent) {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    for (int i = 0; i < planeCount; ++i) {
        frame->data[i] = planes[i];
        frame->linesize[i] = strides[i];
    }
    frame->buf[0] = av_buffer_create(planes[0], extent, noFree, nullptr, 0);
    if (!frame->buf[0]) throw std::bad_alloc();
    return frame;
}

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

} // namespace

struct FrameConverter::Impl {
    int sourceWidth, sourceHeight;
    std::uint32_t format;
    int width, height;
    // Scaling goes through swscale for both formats: libyuv's bilinear ARGB scaler loses two levels on white.
    std::unique_ptr<SwsContext, SwsDeleter> sws;

    AVPixelFormat swsFormat() const { return format == PixelFormat::nv12FullRange ? AV_PIX_FMT_NV12 : AV_PIX_FMT_P210LE; }

    void makeSws() {
        SwsContext* context = sws_alloc_context();
        if (!context) throw std::bad_alloc();
        sws.reset(context);
        const int threads = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
        av_opt_set_int(context, "srcw", sourceWidth, 0);
        av_opt_set_int(context, "srch", sourceHeight, 0);
        av_opt_set_int(context, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(context, "dstw", width, 0);
        av_opt_set_int(context, "dsth", height, 0);
        av_opt_set_int(context, "dst_format", swsFormat(), 0);
        av_opt_set_int(context, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0);
        av_opt_set_int(context, "threads", threads, 0);
        if (sws_init_context(context, nullptr, nullptr) < 0) throw std::invalid_argument("swscale refused the conversion");
        const int* rgb = sws_getCoefficients(SWS_CS_DEFAULT);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Source range 1: RGB is full range; destination range 1: full-range YUV.
        if (sws_setColorspaceDetails(context, rgb, 1, bt709, 1, 0, 1 << 16, 1 << 16) < 0)
            throw std::invalid_argument("swscale refused the colour details");
    }

    // The common case, capture at the display's own size, skips swscale: libyuv has no BT.709 RGB→YUV
    // matrix, and this integer converter is exact to within one level.
    void convertNv12(const std::uint8_t* source, int bytesPerRow, PixelBuffer& destination) {
        const auto& luma = destination.plane(0);
        const auto& chroma = destination.plane(1);
        bgrxToNv12Bt709(source, bytesPerRow, width, height, luma.data, luma.bytesPerRow, chroma.data,
                        chroma.bytesPerRow);
    }

    void convertWithSws(const std::uint8_t* source, int bytesPerRow, PixelBuffer& destination) {
        std::uint8_t* sourcePlanes[1] = {const_cast<std::uint8_t*>(source)};
        const int sourceStrides[1] = {bytesPerRow};
        auto in = wrap(AV_PIX_FMT_BGR0, sourceWidth, sourceHeight, sourcePlanes, sourceStrides, 1,
                       std::size_t(bytesPerRow) * std::size_t(sourceHeight));
        in->color_range = AVCOL_RANGE_JPEG;
        std::uint8_t* planes[2] = {destination.plane(0).data, destination.plane(1).data};
        const int strides[2] = {destination.plane(0).bytesPerRow, destination.plane(1).bytesPerRow};
        const std::size_t extent = std::size_t(strides[0]) * std::size_t(destination.plane(0).height) +
                                   std::size_t(strides[1]) * std::size_t(destination.plane(1).height);
        auto out = wrap(swsFormat(), width, height, planes, strides, 2, extent);
        out->color_range = AVCOL_RANGE_JPEG;
        out->colorspace = AVCOL_SPC_BT709;
        if (sws_scale_frame(sws.get(), out.get(), in.get()) < 0) throw std::runtime_error("swscale conversion failed");
    }
};

FrameConverter::FrameConverter(int sourceWidth, int sourceHeight, std::uint32_t destinationFormat,
                               int destinationWidth, int destinationHeight)
    : impl_(std::make_unique<Impl>()) {
    checkSize(sourceWidth, sourceHeight);
    checkSize(destinationWidth, destinationHeight);
    if (destinationFormat != PixelFormat::nv12FullRange && destinationFormat != PixelFormat::p210FullRange)
        throw std::invalid_argument("unsupported destination pixel format");
    *impl_ = Impl{sourceWidth, sourceHeight, destinationFormat, destinationWidth, destinationHeight, nullptr};
    if (destinationFormat == PixelFormat::p210FullRange || sourceWidth != destinationWidth ||
        sourceHeight != destinationHeight)
        impl_->makeSws();
}

FrameConverter::~FrameConverter() = default;

int FrameConverter::sourceWidth() const { return impl_->sourceWidth; }
int FrameConverter::sourceHeight() const { return impl_->sourceHeight; }
std::uint32_t FrameConverter::destinationFormat() const { return impl_->format; }
int FrameConverter::destinationWidth() const { return impl_->width; }
int FrameConverter::destinationHeight() const { return impl_->height; }

void FrameConverter::convert(const std::uint8_t* source, int bytesPerRow, PixelBuffer& destination) {
    if (destination.pixelFormat() != impl_->format || destination.width() != impl_->width ||
        destination.height() != impl_->height)
        throw std::invalid_argument("destination frame does not match the converter");
    if (bytesPerRow < impl_->sourceWidth * 4) throw std::invalid_argument("source rows too short");
    if (impl_->sws)
        impl_->convertWithSws(source, bytesPerRow, destination);
    else
        impl_->convertNv12(source, bytesPerRow, destination);
}

} // namespace quillmoor
