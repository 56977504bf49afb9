#include "core/capture/DisplayCapture.hpp"

#include "core/capture/CaptureError.hpp"
#include "platform/base/PlatformError.hpp"
#include "platform/screen/DisplayList.hpp"

#include <mutex>

namespace quillmoor {

namespace {

constexpr int queueDepth = 6;

} // namespace

struct DisplayCapture::Handlers {
    std::mutex mutex;
    FrameHandler onFrame;
    StopHandler onStopped;
    Gate gate;

    FrameHandler frameHandler() {
        std::lock_guard lock(mutex);
        return onFrame;
    }
    StopHandler stopHandler() {
        std::lock_guard lock(mutex);
        return onStopped;
    }
    bool isOpen(int framesOnTheWay) {
        Gate current;
        {
            std::lock_guard lock(mutex);
            current = gate;
        }
        return !current || current(framesOnTheWay);
    }
};

DisplayCapture::DisplayCapture(std::shared_ptr<DisplayList> displays, std::shared_ptr<ScreenSource> screens)
    : displays_(std::move(displays)), screens_(std::move(screens)), handlers_(std::make_shared<Handlers>()) {}

DisplayCapture::~DisplayCapture() { stop(); }

void DisplayCapture::setOnFrame(FrameHandler handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->onFrame = std::move(handler);
}

void DisplayCapture::setOnStopped(StopHandler handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->onStopped = std::move(handler);
}

void DisplayCapture::setGate(Gate gate) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->gate = std::move(gate);
}

int DisplayCapture::scaleFactor(const std::optional<DisplayMode>& mode) {
    if (!mode || mode->pointWidth < 1) return 1;
    const std::int64_t quotient = mode->pixelWidth / mode->pointWidth;
    return quotient < 2 ? 1 : int(quotient);
}

int DisplayCapture::scaleFactor(std::uint32_t displayID, DisplayList& displays) {
    try {
        for (const DisplayInfo& info : displays.displays())
            if (info.displayID == displayID) return scaleFactor(info.mode);
    } catch (const PlatformError&) {
        // A display that cannot be looked up has no mode: scale 1.
    }
    return 1;
}

bool DisplayCapture::isCompleteFrame(const ScreenFrame& frame, StreamOutputType type) {
    return type == StreamOutputType::screen && frame.pixels && frame.status &&
           *frame.status == std::int64_t(FrameStatus::complete);
}

void DisplayCapture::start(const CaptureOptions& options) {
    if (options.fps < 1) throw CaptureError::invalidFrameRate(options.fps);
    std::vector<DisplayInfo> all;
    try {
        all = displays_->displays();
    } catch (const PlatformError& error) {
        throw CaptureError::shareableContentFailed(error);
    }
    const DisplayInfo* display = nullptr;
    for (const DisplayInfo& info : all)
        if (info.displayID == options.displayID) {
            display = &info;
            break;
        }
    if (!display) throw CaptureError::displayNotFound(options.displayID);

    const int scale = scaleFactor(display->mode);
    pointWidth_ = int(display->bounds.width);
    pointHeight_ = int(display->bounds.height);
    if (options.size) {
        pixelWidth_ = options.size->width;
        pixelHeight_ = options.size->height;
    } else {
        pixelWidth_ = pointWidth_ * scale;
        pixelHeight_ = pointHeight_ * scale;
    }

    StreamConfiguration config;
    config.width = pixelWidth_;
    config.height = pixelHeight_;
    config.fps = options.fps;
    config.pixelFormat = options.pixelFormat;
    config.showsCursor = options.showsCursor;
    config.colorSpace = options.colorSpace;
    config.queueDepth = queueDepth;
    currentConfig_ = config;

    std::weak_ptr<Handlers> weak = handlers_;
    auto stream = screens_->makeStream(options.displayID, config, [weak](std::exception_ptr error) {
        if (auto handlers = weak.lock())
            if (auto handler = handlers->stopHandler()) handler(error);
    });
    stream->addOutput(
        [weak](const ScreenFrame& frame, StreamOutputType type) {
            if (!isCompleteFrame(frame, type)) return;
            if (auto handlers = weak.lock())
                if (auto handler = handlers->frameHandler()) handler(frame);
        },
        queue_);
    stream->setGate([weak](int framesOnTheWay) {
        auto handlers = weak.lock();
        return !handlers || handlers->isOpen(framesOnTheWay);
    });
    stream->startCapture();
    stream_ = std::move(stream);
}

void DisplayCapture::updateSize(int width, int height) {
    if (!stream_ || !currentConfig_) return;
    currentConfig_->width = width;
    currentConfig_->height = height;
    pixelWidth_ = width;
    pixelHeight_ = height;
    stream_->updateConfiguration(*currentConfig_);
}

void DisplayCapture::stop() {
    auto stream = std::move(stream_);
    if (!stream) return;
    try {
        stream->stopCapture();
    } catch (...) {
        // The stream is forgotten either way; a failed stop has nothing left to tell the owner.
    }
}

} // namespace quillmoor
