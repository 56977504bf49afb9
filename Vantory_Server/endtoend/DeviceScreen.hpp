#pragma once

// What a device shows of the host's screen: the video it is sent, decoded by the protocol library's decoder
// as a device decodes it, keeping the latest picture.

#include "platform/media/DecodedImage.hpp"
#include "protocol/device/VideoDecoder.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/wire/Message.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

namespace quillmoor::testing {

/// A colour as eight-bit red, green and blue.
struct Rgb {
    int red = 0, green = 0, blue = 0;

    /// Within `tolerance` levels in every channel: what a lossy codec keeps of a flat colour.
    bool near(const Rgb& other, int tolerance = 4) const {
        return std::abs(red - other.red) <= tolerance && std::abs(green - other.green) <= tolerance &&
               std::abs(blue - other.blue) <= tolerance;
    }
    std::string text() const {
        return "(" + std::to_string(red) + ", " + std::to_string(green) + ", " + std::to_string(blue) + ")";
    }
};

class DeviceScreen {
public:
    DeviceScreen() {
        decoder_->setOnDecoded([this](std::shared_ptr<const DecodedImage> image, MediaTime, double) {
            std::lock_guard guard(lock_);
            last_ = std::move(image);
            ++pictures_;
        });
        decoder_->setOnError([this](const DecoderError&) {
            std::lock_guard guard(lock_);
            ++errors_;
        });
    }
    ~DeviceScreen() { decoder_->invalidate(); }
    DeviceScreen(const DeviceScreen&) = delete;
    DeviceScreen& operator=(const DeviceScreen&) = delete;

    /// Takes the host's formats and frames; on the device's queue.
    void take(const Message& message) {
        try {
            if (message.type == MessageType::videoFormat) decoder_->setFormat(VideoFormat::decode(message.payload));
            if (message.type == MessageType::videoFrame && decoder_->currentFormat()) {
                const auto [header, data] = VideoFrameHeader::decode(message.payload);
                decoder_->decode(data, MediaTime::make(header.ptsValue, header.ptsTimescale));
            }
        } catch (const std::exception&) {
            std::lock_guard guard(lock_);
            ++errors_;
        }
    }

    std::size_t pictures() const {
        std::lock_guard guard(lock_);
        return pictures_;
    }
    std::size_t errors() const {
        std::lock_guard guard(lock_);
        return errors_;
    }
    std::shared_ptr<const DecodedImage> last() const {
        std::lock_guard guard(lock_);
        return last_;
    }

    /// The mean colour of the middle of the latest picture (where no test window sits), from its full-range
    /// BT.709 samples; black before the first picture.
    Rgb meanColour() const {
        const auto image = last();
        if (!image) return {};
        const int width = image->width(), height = image->height();
        const auto chroma = image->plane(1);
        double y = 0, cb = 0, cr = 0;
        int count = 0;
        for (int row = height / 4; row < height * 3 / 4; row += 2)
            for (int column = width / 4; column < width * 3 / 4; column += 2) {
                const int x = column * chroma.width / width, yAt = row * chroma.height / height;
                y += sampleOf(*image, 0, column, row);
                cb += sampleOf(*image, 1, x, yAt) - 128;
                cr += sampleOf(*image, 2, x, yAt) - 128;
                ++count;
            }
        y /= count, cb /= count, cr /= count;
        const auto level = [](double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); };
        return {level(y + 1.5748 * cr), level(y - 0.1873 * cb - 0.4681 * cr), level(y + 1.8556 * cb)};
    }

private:
    /// An eight-bit level whatever the picture's depth.
    static double sampleOf(const DecodedImage& image, int plane, int x, int y) {
        const double value = image.sample(plane, x, y);
        return image.bitDepth() > 8 ? value / 4 : value;
    }

    std::shared_ptr<VideoDecoder> decoder_ = VideoDecoder::make();
    mutable std::mutex lock_;
    std::shared_ptr<const DecodedImage> last_;
    std::size_t pictures_ = 0;
    std::size_t errors_ = 0;
};

} // namespace quillmoor::testing
