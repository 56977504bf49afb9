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
    if (currentFormat() == format) return;
    invalidate();
    auto description = SampleBufferFactory::formatDescription(format);
    auto created = DecompressionSession::create(description);
    std::lock_guard guard(stateLock_);
    formatDesc_ = std::move(description);
    if (created.status != 0 || !created.session) throw DecoderError::sessionCreateFailed(created.status);
    session_ = std::move(created.session);
    currentFormat_ = format;
}

void VideoDecoder::decode(ByteView data, MediaTime pts) {
    std::shared_ptr<DecompressionSession> session;
    std::shared_ptr<const VideoFormatDescription> description;
    std::optional<VideoFormat> format;
    {
        std::lock_guard guard(stateLock_);
        session = session_;
        description = formatDesc_;
        format = currentFormat_;
    }
    if (!session || !description || !format) throw DecoderError::noFormat();
    const auto cleaned = SampleBufferFactory::withoutStrayParameterSets(data, *format);
    auto sample = SampleBufferFactory::sampleBuffer(cleaned ? ByteView(*cleaned) : data, std::move(description), pts);
    const int status = session->decodeFrame(std::move(sample), outputHandler(nowSeconds()));
    if (status != 0) throw DecoderError::decodeFailed(status);
}

void VideoDecoder::invalidate() {
    std::shared_ptr<DecompressionSession> session;
    {
        std::lock_guard guard(stateLock_);
        session = std::move(session_);
        formatDesc_.reset();
        currentFormat_.reset();
    }
    // Waits for the frames in flight, whose handlers may call back into this decoder.
    if (session) session->invalidate();
}

std::optional<VideoFormat> VideoDecoder::currentFormat() const {
    std::lock_guard guard(stateLock_);
    return currentFormat_;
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
