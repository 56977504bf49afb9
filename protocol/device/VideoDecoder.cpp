#include "protocol/device/VideoDecoder.hpp"

#include "protocol/device/SampleBufferFactory.hpp"

#include <chrono>

namespace quillmoor {

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<VideoDecoder> VideoDecoder::make() { return std::shared_ptr<VideoDecoder>(new VideoDecoder()); }

VideoDecoder::~VideoDecoder() { invalidate(); }

void VideoDecoder::setFormat(const VideoFormat& format) {
    if (currentFormat_ == format) return;
    invalidate();
    formatDesc_ = SampleBufferFactory::formatDescription(format);
    auto created = DecompressionSession::create(formatDesc_);
    if (created.status != 0 || !created.session) throw DecoderError::sessionCreateFailed(created.status);
    session_ = std::move(created.session);
    currentFormat_ = format;
}

void VideoDecoder::decode(ByteView data, MediaTime pts) {
    if (!session_ || !formatDesc_) throw DecoderError::noFormat();
    auto sample = SampleBufferFactory::sampleBuffer(data, formatDesc_, pts);
    const int status = session_->decodeFrame(std::move(sample), outputHandler(nowSeconds()));
    if (status != 0) throw DecoderError::decodeFailed(status);
}

void VideoDecoder::invalidate() {
    if (session_) session_->invalidate();
    session_.reset();
    formatDesc_.reset();
    currentFormat_.reset();
}

void VideoDecoder::setOnDecoded(DecodedHandler handler) {
    std::lock_guard guard(handlersLock_);
    onDecoded_ = std::move(handler);
}

void VideoDecoder::setOnError(ErrorHandler handler) {
    std::lock_guard guard(handlersLock_);
    onError_ = std::move(handler);
}

DecompressionSession::OutputHandler VideoDecoder::outputHandler(double submittedAt) {
    return [weak = weak_from_this(), submittedAt](std::int32_t status, std::shared_ptr<const DecodedImage> image,
                                                  MediaTime pts) {
        if (auto decoder = weak.lock()) decoder->output(status, std::move(image), pts, submittedAt);
    };
}

void VideoDecoder::output(std::int32_t status, std::shared_ptr<const DecodedImage> image, MediaTime pts,
                          double submittedAt) {
    std::unique_lock guard(handlersLock_);
    if (status != 0) {
        auto onError = onError_;
        guard.unlock();
        if (onError) onError(DecoderError::decodeFailed(status));
        return;
    }
    auto onDecoded = onDecoded_;
    guard.unlock();
    if (image && onDecoded) onDecoded(std::move(image), pts, nowSeconds() - submittedAt);
}

} // namespace quillmoor
