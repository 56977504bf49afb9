// Decoding speed of the device's video decoder on 1080p H.264 from this project's own encoder, printed
// beside `ffmpeg -i <stream> -f null -` decoding the same stream (as an Annex-B file) in the same run. A
// decoder that fails or gives fewer pictures than frames makes the run end non-zero with no figure printed.
//
//   quillmoor_decode_throughput [frames] [rounds]      (default 600 frames, best of 3 rounds)

#include "core/encode/VideoEncoder.hpp"
#include "platform/media/AnnexB.hpp"
#include "protocol/device/VideoDecoder.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <random>

#include <unistd.h>

using namespace quillmoor;
namespace fs = std::filesystem;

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

void writeAnnexB(const Stream& stream, const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const char startCode[4] = {0, 0, 0, 1};
    for (const auto& set : stream.format.parameterSets) {
        out.write(startCode, 4);
        out.write(reinterpret_cast<const char*>(set.data()), std::streamsize(set.size()));
    }
    for (const auto& frame : stream.frames) {
        const Bytes annexB = AnnexB::fromLengthPrefixed(frame.data, int(stream.format.nalLengthSize));
        out.write(reinterpret_cast<const char*>(annexB.data()), std::streamsize(annexB.size()));
    }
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

double ffmpegOnce(const fs::path& file) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -f h264 -i '" + file.string() + "' -f null -";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed on the stream");
    return seconds(std::chrono::steady_clock::now() - start);
}

struct Figures {
    double ours = 1e9;
    double theirs = 1e9;
    std::size_t bytes = 0;
};

Figures measure(int count, int rounds, const fs::path& file) {
    const Stream stream = encode(count);
    if (stream.frames.size() != std::size_t(count)) throw std::runtime_error("the encoder gave fewer frames");
    Figures figures;
    for (const auto& frame : stream.frames) figures.bytes += frame.data.size();
    writeAnnexB(stream, file);
    for (int round = 0; round < rounds; ++round) {
        figures.ours = std::min(figures.ours, decodeOnce(stream));
        figures.theirs = std::min(figures.theirs, ffmpegOnce(file));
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
    const fs::path file = fs::temp_directory_path() / ("decode-throughput-" + std::to_string(::getpid()) + ".h264");
    Figures figures;
    try {
        figures = measure(count, rounds, file);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(file, ignored);
        std::fprintf(stderr, "quillmoor_decode_throughput: %s\n", error.what());
        return 1;
    }
    fs::remove(file);
    const double oursFps = count / figures.ours, theirsFps = count / figures.theirs;
    std::printf("1080p H.264 from the project's encoder: %d frames, %.1f kB a frame on average\n", count,
                double(figures.bytes) / count / 1000);
    std::printf("VideoDecoder       %8.1f frames/s\n", oursFps);
    std::printf("ffmpeg -f null     %8.1f frames/s (its own process, file read and parse included)\n", theirsFps);
    std::printf("ratio              %8.2f (target >= 0.90)\n", oursFps / theirsFps);
    return 0;
}
