#include "EncodeTestSupport.hpp"

#include "platform/media/AnnexB.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace quillmoor::testing {

namespace {

int blockValue(int bx, int by, int index, int plane) {
    int seed = bx * (29 + plane * 7) + by * (53 - plane * 11) + index * (17 + plane * 5);
    return 32 + (seed % 192 + 192) % 192;
}

int readSample(const AVFrame& frame, int plane, int x, int y, int bytes) {
    const std::uint8_t* row = frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane];
    if (bytes == 1) return row[x];
    std::uint16_t value;
    std::memcpy(&value, row + x * 2, 2);
    return value;
}

DecodedPicture pictureOf(const AVFrame& frame) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    if (!descriptor || descriptor->nb_components < 3 || (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) == 0)
        throw std::runtime_error("unexpected decoded pixel format");
    DecodedPicture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.chromaWidth = AV_CEIL_RSHIFT(frame.width, descriptor->log2_chroma_w);
    picture.chromaHeight = AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
    picture.bitDepth = descriptor->comp[0].depth;
    picture.fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    picture.bt709Primaries = frame.color_primaries == AVCOL_PRI_BT709;
    picture.p3Primaries = frame.color_primaries == AVCOL_PRI_SMPTE432;
    picture.srgbTransfer = frame.color_trc == AVCOL_TRC_IEC61966_2_1;
    int bytes = picture.bitDepth > 8 ? 2 : 1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) picture.y.push_back(readSample(frame, 0, x, y, bytes));
    for (int y = 0; y < picture.chromaHeight; ++y)
        for (int x = 0; x < picture.chromaWidth; ++x) {
            picture.cb.push_back(readSample(frame, 1, x, y, bytes));
            picture.cr.push_back(readSample(frame, 2, x, y, bytes));
        }
    return picture;
}

} // namespace

std::vector<Bytes> annexBPackets(const VideoFormat& format, const std::vector<Bytes>& frames) {
    std::vector<Bytes> packets;
    for (const auto& frame : frames) {
        Bytes packet;
        if (packets.empty()) {
            for (const auto& set : format.parameterSets) {
                packet.insert(packet.end(), {0, 0, 0, 1});
                packet.insert(packet.end(), set.begin(), set.end());
            }
        }
        Bytes units = AnnexB::fromLengthPrefixed(frame, int(format.nalLengthSize));
        packet.insert(packet.end(), units.begin(), units.end());
        packets.push_back(std::move(packet));
    }
    return packets;
}

std::vector<DecodedPicture> decode(VideoCodec codec, const std::vector<Bytes>& packets) {
    const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    context->thread_count = 1;
    if (avcodec_open2(context, decoder, nullptr) < 0) throw std::runtime_error("decoder did not open");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<DecodedPicture> pictures;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            pictures.push_back(pictureOf(*frame));
            av_frame_unref(frame);
        }
    };
    for (const auto& data : packets) {
        Bytes padded = data;
        padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(data.size());
        if (avcodec_send_packet(context, packet) >= 0) drain();
    }
    packet->data = nullptr;
    packet->size = 0;
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

std::shared_ptr<PixelBuffer> blockFrame(std::uint32_t pixelFormat, int width, int height, int index) {
    auto frame = std::make_shared<PixelBuffer>(pixelFormat, width, height);
    bool tenBit = pixelFormat == PixelFormat::p210FullRange;
    int bytes = tenBit ? 2 : 1;
    int chromaRows = tenBit ? height : (height + 1) / 2;
    int chromaRowScale = tenBit ? 1 : 2;
    auto put = [&](const PixelBuffer::Plane& plane, int x, int y, int value8) {
        std::uint8_t* at = plane.data + std::ptrdiff_t(y) * plane.bytesPerRow + x * bytes;
        if (!tenBit) {
            *at = std::uint8_t(value8);
            return;
        }
        std::uint16_t value = std::uint16_t((value8 * 4) << 6);
        std::memcpy(at, &value, 2);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(frame->plane(0), x, y, blockValue(x / 16, y / 16, index, 0));
    for (int y = 0; y < chromaRows; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            int lumaY = y * chromaRowScale;
            put(frame->plane(1), 2 * x, y, blockValue(x * 2 / 16, lumaY / 16, index, 1));
            put(frame->plane(1), 2 * x + 1, y, blockValue(x * 2 / 16, lumaY / 16, index, 2));
        }
    return frame;
}

DecodedPicture expectedPicture(std::uint32_t pixelFormat, int width, int height, int index) {
    bool tenBit = pixelFormat == PixelFormat::p210FullRange;
    DecodedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.chromaWidth = (width + 1) / 2;
    picture.chromaHeight = tenBit ? height : (height + 1) / 2;
    picture.bitDepth = tenBit ? 10 : 8;
    int scale = tenBit ? 4 : 1;
    int chromaRowScale = tenBit ? 1 : 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.y.push_back(blockValue(x / 16, y / 16, index, 0) * scale);
    for (int y = 0; y < picture.chromaHeight; ++y)
        for (int x = 0; x < picture.chromaWidth; ++x) {
            picture.cb.push_back(blockValue(x * 2 / 16, y * chromaRowScale / 16, index, 1) * scale);
            picture.cr.push_back(blockValue(x * 2 / 16, y * chromaRowScale / 16, index, 2) * scale);
        }
    return picture;
}

std::shared_ptr<PixelBuffer> noiseFrame(int width, int height, std::uint32_t seed) {
    auto frame = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, width, height);
    std::mt19937 random(seed);
    for (int i = 0; i < 2; ++i) {
        const auto& plane = frame->plane(i);
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.bytesPerRow; ++x)
                plane.data[std::ptrdiff_t(y) * plane.bytesPerRow + x] = std::uint8_t(random());
    }
    return frame;
}

double meanDifference(const DecodedPicture& a, const DecodedPicture& b) {
    if (a.y.size() != b.y.size() || a.cb.size() != b.cb.size() || a.cr.size() != b.cr.size())
        return std::numeric_limits<double>::infinity();
    double total = 0;
    std::size_t count = 0;
    for (auto member : {&DecodedPicture::y, &DecodedPicture::cb, &DecodedPicture::cr}) {
        const auto& left = a.*member;
        const auto& right = b.*member;
        for (std::size_t i = 0; i < left.size(); ++i) total += std::abs(left[i] - right[i]);
        count += left.size();
    }
    return count ? total / double(count) : 0;
}

std::vector<int> nalTypes(VideoCodec codec, const Bytes& frame) {
    std::vector<int> types;
    Bytes stream = AnnexB::fromLengthPrefixed(frame, 4);
    for (ByteView unit : AnnexB::nalUnits(stream))
        types.push_back(AnnexB::nalType(codec, unit));
    return types;
}

} // namespace quillmoor::testing
