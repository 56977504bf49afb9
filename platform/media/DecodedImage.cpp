#include "platform/media/DecodedImage.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <stdexcept>

namespace quillmoor {

namespace {

const AVPixFmtDescriptor& descriptor(const AVFrame& frame) {
    const AVPixFmtDescriptor* found = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    if (!found) throw std::logic_error("a decoded picture without a pixel format");
    return *found;
}

} // namespace

std::string_view DecodedImage::pixelFormatName() const { return descriptor(*frame_).name; }

int DecodedImage::bitDepth() const { return descriptor(*frame_).comp[0].depth; }

bool DecodedImage::fullRange() const {
    const auto format = AVPixelFormat(frame_->format);
    return frame_->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

int DecodedImage::planeCount() const { return av_pix_fmt_count_planes(AVPixelFormat(frame_->format)); }

DecodedImage::Plane DecodedImage::plane(int index) const {
    if (index < 0 || index >= planeCount()) throw std::out_of_range("no such plane");
    const auto& format = descriptor(*frame_);
    const bool chroma = index == 1 || index == 2;
    const int width = chroma ? AV_CEIL_RSHIFT(frame_->width, format.log2_chroma_w) : frame_->width;
    const int height = chroma ? AV_CEIL_RSHIFT(frame_->height, format.log2_chroma_h) : frame_->height;
    return {frame_->data[index], frame_->linesize[index], width, height};
}

int DecodedImage::sample(int planeIndex, int x, int y) const {
    const Plane p = plane(planeIndex);
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) throw std::out_of_range("sample outside the plane");
    const std::uint8_t* row = p.data + std::ptrdiff_t(y) * p.bytesPerRow;
    if (bitDepth() <= 8) return row[x];
    return row[2 * x] | (row[2 * x + 1] << 8);
}

} // namespace quillmoor
