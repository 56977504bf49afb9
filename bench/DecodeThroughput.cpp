// Decoding speed of the device's video decoder on 1080p H.264 from this project's own encoder, printed
// beside FFmpeg's H.264 decoder in this process, set up as the ffmpeg tool sets it up (as many threads as
// cores, frame and slice threading), decoding the same frames in the same run: no process start or file read
// on either side. A decoder that fails or gives fewer pictures than frames makes the run end non-zero with no
// figure printed.
//
//   quillmoor_decode_throughput [frames] [rounds]      (default 600 frames, best of 3 rounds)

#include "bench/BenchMachine.hpp"
#include "core/encode/VideoEncoder.hpp"
#include "platform/media/AnnexB.hpp"
#include "protocol/device/VideoDecoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <random>

using namespace quillmoor;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int distinctFrames = 60;

/// A desktop-like picture: a light page of text-like strokes under a window that moves a little each frame.
std::vector<std::shared_ptr<const PixelBuffer>> desktopFrames() {
    std::mt19937 random(5);
    std::vector<std::uint8_t> page(std::size_t(width) * height, 236);
    for (int top = 20; top + 12 < height; top += 20)
        for (int x = 30; x < width - 30; ++x)
            if ((x / 7) % 9 != 8 && random() % 3 == 0)
                for (int y = top; y < top + 12; ++y) page[std::size_t(y) * width + std::size_t(x)] = 40;
    std::vector<std::shared_ptr<const PixelBuffer>> frames;
    for (int i = 0; i < distinctFrames; ++i) {
        auto frame = std::make_shared<PixelBuffer>(PixelFormat::nv12FullRange, width, height);
        const auto& luma = frame->plane(0);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = luma.data + std::ptrdiff_t(y) * luma.bytesPerRow;
            std::memcpy(row, page.data() + std::size_t(y) * width, width);
            if (y >= 200 + 4 * i && y < 700 + 4 * i)
                for (int x = 400 + 8 * i; x < 1200 + 8 * i; ++x) row[x] = std::uint8_t((x + y + 3 * i) % 160 + 40);
        }
        const auto& chroma = frame->plane(1);
        for (int y = 0; y < chroma.height; ++y)
            for (int x = 0; x < width; ++x)
                chroma.data[std::ptrdiff_t(y) * chroma.bytesPerRow + x] = std::uint8_t(x % 2 ? 128 + (y % 64) : 128);
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct Stream {
    VideoFormat format;
    std::vector<EncodedFrame> frames;
};

Stream encode(int count) {
    const auto pictures = desktopFrames();
    auto encoder = VideoEncoder::create(EncoderConfig(width, height, 60, 20'000'000, VideoCodec::h264, Chroma::yuv420, 1));
    std::mutex lock;
    std::condition_variable back;
    Stream stream;
    encoder->setOnFormat([&](const VideoFormat& format) {
        std::lock_guard guard(lock);
        stream.format = format;
    });
    encoder->setOnFrame([&](EncodedFrame frame) {
        std::lock_guard guard(lock);
        stream.frames.push_back(std::move(frame));
        back.notify_all();
    });
    for (int i = 0; i < count; ++i) {
        encoder->encode(pictures[std::size_t(i % distinctFrames)], MediaTime::make(i, 60), i == 0);
        std::unique_lock guard(lock);
        back.wait(guard, [&] { return stream.frames.size() == std::size_t(i + 1); });
    }
    encoder->finish();
    return stream;
}

/// Each frame as an Annex-B packet, the parameter sets ahead of the first, as a stream file holds them.
std::vector<Bytes> annexBPackets(const Stream& stream) {
    std::vector<Bytes> packets;
    Bytes first;
    for (const auto& set : stream.format.parameterSets) {
        first.insert(first.end(), {0, 0, 0, 1});
        first.insert(first.end(), set.begin(), set.end());
    }
    for (const auto& frame : stream.frames) {
        Bytes packet = AnnexB::fromLengthPrefixed(frame.data, int(stream.format.nalLengthSize));
        if (packets.empty()) packet.insert(packet.begin(), first.begin(), first.end());
        packets.push_back(std::move(packet));
    }
    return packets;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// Seconds from the first frame handed in until the last picture is out; throws when a frame fails or a
/// picture never comes.
double decodeOnce(const Stream& stream) {
    auto decoder = VideoDecoder::make();
    std::mutex lock;
    std::condition_variable done;
    std::size_t pictures = 0;
    std::optional<std::string> failure;
    decoder->setOnDecoded([&](std::shared_ptr<const DecodedImage>, MediaTime, double) {
        std::lock_guard guard(lock);
        if (++pictures == stream.frames.size()) done.notify_all();
    });
    decoder->setOnError([&](const DecoderError& error) {
        std::lock_guard guard(lock);
        failure = error.what();
        done.notify_all();
    });
    decoder->setFormat(stream.format);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& frame : stream.frames) decoder->decode(frame.data, frame.pts);
    std::unique_lock guard(lock);
    done.wait_for(guard, std::chrono::minutes(2), [&] { return failure || pictures == stream.frames.size(); });
    if (failure) throw std::runtime_error("a frame did not decode: " + *failure);
    if (pictures != stream.frames.size()) throw std::runtime_error("pictures are missing");
    return seconds(std::chrono::steady_clock::now() - start);
}

/// Takes what pictures the decoder has ready; throws when it failed.
std::size_t drainPictures(AVCodecContext* context, AVFrame* picture) {
    std::size_t count = 0;
    for (;;) {
        const int result = avcodec_receive_frame(context, picture);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return count;
        if (result < 0) throw std::runtime_error("FFmpeg's decoder failed: " + std::to_string(result));
        av_frame_unref(picture);
        ++count;
    }
}

/// Seconds for FFmpeg's H.264 decoder, as the ffmpeg tool opens it, to turn every packet into a picture.
double ffmpegOnce(const std::vector<Bytes>& packets) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("FFmpeg has no H.264 decoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    std::size_t pictures = 0;
    double elapsed = 0;
    std::optional<std::string> failure;
    try {
        if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("FFmpeg's decoder did not open");
        const auto start = std::chrono::steady_clock::now();
        for (const auto& bytes : packets) {
            packet->data = const_cast<std::uint8_t*>(bytes.data());
            packet->size = int(bytes.size());
            if (avcodec_send_packet(context, packet) < 0) throw std::runtime_error("FFmpeg's decoder refused a frame");
            pictures += drainPictures(context, picture);
        }
        avcodec_send_packet(context, nullptr);
        pictures += drainPictures(context, picture);
        elapsed = seconds(std::chrono::steady_clock::now() - start);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (failure) throw std::runtime_error(*failure);
    if (pictures != packets.size()) throw std::runtime_error("FFmpeg's decoder gave fewer pictures than frames");
    return elapsed;
}

struct Figures {
    double ours = 1e9;
    double theirs = 1e9;
    std::size_t bytes = 0;
};

Figures measure(int count, int rounds) {
    const Stream stream = encode(count);
    if (stream.frames.size() != std::size_t(count)) throw std::runtime_error("the encoder gave fewer frames");
    Figures figures;
    for (const auto& frame : stream.frames) figures.bytes += frame.data.size();
    const auto packets = annexBPackets(stream);
    for (int round = 0; round < rounds; ++round) {
        figures.ours = std::min(figures.ours, decodeOnce(stream));
        figures.theirs = std::min(figures.theirs, ffmpegOnce(packets));
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 600;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [frames] [rounds]  (whole numbers above 0)\n", argv[0]);
        return 2;
    }
    std::printf("%s\n", bench::machineLine().c_str());
    Figures figures;
    try {
        figures = measure(count, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_decode_throughput: %s\n", error.what());
        return 1;
    }
    const double oursFps = count / figures.ours, theirsFps = count / figures.theirs;
    std::printf("1080p H.264 from the project's encoder: %d frames, %.1f kB a frame on average\n", count,
                double(figures.bytes) / count / 1000);
    std::printf("VideoDecoder       %8.1f frames/s\n", oursFps);
    std::printf("FFmpeg in-process  %8.1f frames/s (its H.264 decoder as the ffmpeg tool opens it)\n", theirsFps);
    std::printf("ratio              %8.2f (target >= 0.90)\n", oursFps / theirsFps);
    return 0;
}
