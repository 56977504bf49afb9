#include "Vantory_Server/engine/ScreenVideo.hpp"

#include "Vantory_Server/engine/Peers.hpp"
#include "Vantory_Server/engine/SendEncoded.hpp"
#include "Vantory_Server/engine/ViewerVideoQueue.hpp"
#include "core/capture/CaptureOptions.hpp"
#include "core/capture/CursorTracker.hpp"
#include "core/capture/DisplayCapture.hpp"
#include "core/encode/EncodedFrame.hpp"
#include "core/input/InputInjector.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "platform/screen/Desktop.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/ScreenFrame.hpp"
#include "protocol/messages/CursorImageMessage.hpp"
#include "protocol/messages/VideoFrameHeader.hpp"
#include "protocol/transport/MessagePeer.hpp"

namespace quillmoor {
namespace {

constexpr int cursorSamplesPerSecond = 120;
constexpr std::int64_t backlogThreshold = 262'144;
constexpr auto keyframeFollowUpDelay = std::chrono::milliseconds(100);

} // namespace

ScreenVideo::ScreenVideo(const HostConfiguration& configuration, const HostEngineEnvironment& environment,
                           const std::shared_ptr<Desktop>& desktop, std::shared_ptr<Peers> viewers,
                           std::shared_ptr<const NegotiatedProfile> negotiated,
                           std::shared_ptr<InputInjector> inputInjector, std::shared_ptr<const EngineReports> reports)
    : configuration_(configuration), environment_(environment), desktop_(desktop), viewers_(std::move(viewers)),
      negotiated_(negotiated), inputInjector_(std::move(inputInjector)), reports_(reports),
      capture_(std::make_shared<DisplayCapture>(desktop->displayList(), desktop->screenSource())),
      cursorTracker_(CursorTracker::create(desktop->displayList(), desktop->cursorSource(), environment.clock)),
      encoder_(std::make_shared<EncoderSlot>(configuration, environment.clock, environment.encoderFactory,
                                             negotiated, reports)) {}

void ScreenVideo::wire(StartedHandler started) {
    started_ = std::move(started);
    std::weak_ptr<ScreenVideo> weak = weak_from_this();
    capture_->setOnFrame([weak](const ScreenFrame& frame) {
        if (auto self = weak.lock()) self->captureDidOutput(frame);
    });
    capture_->setGate([weak](int framesOnTheWay) {
        auto self = weak.lock();
        return !self || self->encoderHasRoom(framesOnTheWay);
    });
    capture_->setOnStopped([weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->captureDidStop(error);
    });
    cursorTracker_->setOnUpdate([weak](const CursorUpdate& update) {
        if (auto self = weak.lock()) self->sendCursorUpdate(update);
    });
    cursorTracker_->setOnImage([weak](std::uint32_t imageID, const std::vector<std::uint8_t>& png) {
        if (auto self = weak.lock()) self->sendCursorImage(imageID, png);
    });
    encoder_->setOutputs({.format =
                              [weak](const VideoFormat& format) {
                                  if (auto self = weak.lock()) self->formatChanged(format);
                              },
                          .frame =
                              [weak](const EncodedFrame& frame) {
                                  if (auto self = weak.lock()) self->sendEncodedFrame(frame);
                              }});
}

void ScreenVideo::startSoon(std::uint32_t display) {
    environment_.captureControl.post([weak = weak_from_this(), display] {
        if (auto self = weak.lock()) self->start(display);
    });
}

// The display is read on the queue, so a start still under way when the profile changed is restarted too.
void ScreenVideo::restartSoon() {
    environment_.captureControl.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (const std::uint32_t display = self->capturedDisplay(); display != 0) self->start(display);
    });
}

void ScreenVideo::restartIfShownSoon(std::uint32_t display) {
    environment_.captureControl.post([weak = weak_from_this(), display] {
        auto self = weak.lock();
        if (!self) return;
        if (self->displayExists(display))
            self->start(display);
        else
            self->captureMainDisplayInstead();
    });
}

void ScreenVideo::leaveVanishedDisplaySoon() {
    environment_.captureControl.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const std::uint32_t display = self->capturedDisplay();
        if (display == 0 || self->viewers_->count() == 0 || self->displayExists(display)) return;
        self->captureMainDisplayInstead();
    });
}

// Restarts aimed at the vanished display would only fail until they give up blaming the permission.
void ScreenVideo::captureMainDisplayInstead() {
    environment_.captureControl.assertCurrent();
    {
        std::lock_guard guard(captureDisplayLock_);
        restartTimer_.cancel();
    }
    start(mainDisplay());
}

std::uint32_t ScreenVideo::capturedDisplay() {
    std::lock_guard guard(captureDisplayLock_);
    return currentDisplay_;
}

std::uint32_t ScreenVideo::mainDisplay() const { return desktop_->displayList()->mainDisplayID().value_or(0); }

// A list that cannot be read says nothing about the display; it counts as still there.
bool ScreenVideo::displayExists(std::uint32_t display) const {
    try {
        return desktop_->displayList()->bounds(display).has_value();
    } catch (const std::exception&) {
        return true;
    }
}

void ScreenVideo::stop() {
    environment_.captureControl.assertCurrent();
    capture_->stop();
    lastFrame_.forget();
    std::lock_guard guard(captureDisplayLock_);
    currentDisplay_ = 0;
}

void ScreenVideo::tearDown() {
    stop();
    encoder_->drop();
}

void ScreenVideo::start(std::uint32_t display) {
    environment_.captureControl.assertCurrent();
    capture_->stop();
    lastFrame_.forget();
    if (viewers_->count() == 0) return;
    CaptureOptions options;
    options.displayID = display;
    options.fps = int(configuration_.fps);
    options.showsCursor = configuration_.compositeCursor;
    options.pixelFormat = pixelFormat(negotiated_->value().chroma);
    options.colorSpace = configuration_.colorSpace;
    try {
        capture_->start(options);
    } catch (...) {
        reports_->log("capture failed: " + failureText(std::current_exception()));
        {
            std::lock_guard guard(captureDisplayLock_);
            if (currentDisplay_ == 0) currentDisplay_ = display;
        }
        scheduleRestart();
        return;
    }
    captureStarted(display);
}

void ScreenVideo::captureStarted(std::uint32_t display) {
    reports_->log("capturing display " + std::to_string(display) + ": " + std::to_string(capture_->pixelWidth()) +
                  "x" + std::to_string(capture_->pixelHeight()) + " px");
    if (!configuration_.compositeCursor) cursorTracker_->start(display, cursorSamplesPerSecond);
    inputInjector_->setDisplay(display);
    if (started_) started_(display);
    std::lock_guard guard(captureDisplayLock_);
    currentDisplay_ = display;
    restarts_.succeeded();
}

void ScreenVideo::scheduleRestart() {
    int attempt = 0;
    std::uint32_t display = 0;
    bool justGaveUp = false;
    {
        std::lock_guard guard(captureDisplayLock_);
        attempt = restarts_.fail();
        display = currentDisplay_;
        justGaveUp = restarts_.justGaveUp();
    }
    if (display == 0 || viewers_->count() == 0) return;
    if (attempt > RetryBackoff::attemptLimit) {
        // Said once per streak: a stray failure after giving up does not repeat it.
        if (!justGaveUp) return;
        reports_->log("capture: giving up after " + std::to_string(attempt - 1) + " attempts");
        reports_->send({HostEvent::Failed{"Screen capture keeps failing. Check Screen Recording permission."}});
        return;
    }
    std::weak_ptr<ScreenVideo> weak = weak_from_this();
    auto timer = environment_.main->postAfter(RetryBackoff::delay(attempt), [weak, display, attempt] {
        auto self = weak.lock();
        if (!self) return;
        self->reports_->log("capture: restarting (attempt " + std::to_string(attempt) + ")");
        self->startSoon(display);
    });
    std::lock_guard guard(captureDisplayLock_);
    restartTimer_ = std::move(timer);
}

void ScreenVideo::restartAfterWake() {
    std::uint32_t display = 0;
    {
        std::lock_guard guard(captureDisplayLock_);
        display = currentDisplay_;
        restarts_.succeeded();
    }
    // A display that went while the computer slept (the agents' own, say) is not waited for.
    if (display != 0) restartIfShownSoon(display);
}

void ScreenVideo::profileChanged() {
    lastFrame_.forget();
    restartSoon();
    requestKeyframe();
}

void ScreenVideo::captureDidOutput(const ScreenFrame& frame) {
    stats_.countCaptured();
    if (!frame.pixels) return;
    submitFrame(frame.pixels, LastFrame::presentationTime(frame.presentationMicros), true);
}

void ScreenVideo::captureDidStop(std::exception_ptr error) {
    reports_->log("capture stopped: " + failureText(error));
    scheduleRestart();
}

void ScreenVideo::submitFrame(const std::shared_ptr<const PixelBuffer>& pixels, MediaTime pts, bool remember) {
    if (!lastFrame_.admit(pixels, pts, remember)) return;
    if (!encoder_->encode(pixels, pts) && remember) stats_.countRefused();
}

// A tick that waits for room counts, for the depth rule, as a frame the encoder missed: the pressure that
// deepens the pipeline is the same whether the frame was taken and refused or never taken.
bool ScreenVideo::encoderHasRoom(int framesOnTheWay) {
    if (encoder_->hasRoom(framesOnTheWay)) return true;
    stats_.countWaited();
    return false;
}

void ScreenVideo::requestKeyframe() {
    encoder_->requestKeyframe();
    std::weak_ptr<ScreenVideo> weak = weak_from_this();
    environment_.clock->schedule(keyframeFollowUpDelay, [weak] {
        WorkerPool::shared().post([weak] {
            if (auto self = weak.lock()) self->reencodeLastFrameIfPending();
        });
    });
}

void ScreenVideo::reencodeLastFrameIfPending() {
    if (!encoder_->awaitsKeyframe()) return;
    const auto frame = lastFrame_.frame();
    if (!frame) return;
    submitFrame(frame, LastFrame::presentationTime(Clock::micros()), false);
}

void ScreenVideo::networkReport(const NetworkReport& report) { encoder_->networkReport(report); }

std::int64_t ScreenVideo::bitrate() const { return encoder_->bitrate(); }

void ScreenVideo::formatChanged(const VideoFormat& format) {
    reports_->log(EncoderSlot::videoFormatLine(format));
    const auto queues = viewers_->setFormat(format);
    const auto message = ViewerVideoQueue::formatMessage(format);
    if (!message) return;
    for (const auto& queue : queues) queue->send(message);
}

void ScreenVideo::sendEncodedFrame(const EncodedFrame& frame) {
    stats_.countEncoded(std::int64_t(frame.data.size()), frame.isKeyframe, frame.encodeSeconds);
    const std::int64_t backlog = viewers_->maxPendingVideoBytes();
    if (backlog > backlogThreshold) encoder_->noteBacklog(backlog);
    const VideoFrameHeader header{frame.submittedMicros, frame.pts.value, frame.pts.timescale};
    Bytes payload;
    payload.reserve(VideoFrameHeader::size + frame.data.size());
    const Bytes headerBytes = header.encoded();
    payload.insert(payload.end(), headerBytes.begin(), headerBytes.end());
    payload.insert(payload.end(), frame.data.begin(), frame.data.end());
    MessageFlags flags;
    if (frame.isKeyframe) flags.rawValue = MessageFlags::keyframe;
    const auto message = std::make_shared<const Message>(MessageType::videoFrame, std::move(payload), flags);
    if (viewers_->broadcastVideo(message) > 0) stats_.countSent();
}

void ScreenVideo::greet(MessagePeer& connection) {
    for (const auto& [imageID, png] : cursorTracker_->knownImages())
        connection.send(Message(MessageType::cursorImage, CursorImageMessage::encode(imageID, png)));
    cursorTracker_->resendCurrentPosition();
}

void ScreenVideo::stopCursor() { cursorTracker_->stop(); }

void ScreenVideo::sendCursorUpdate(const CursorUpdate& update) {
    viewers_->broadcast(Message(MessageType::cursor, update.encoded()));
}

void ScreenVideo::sendCursorImage(std::uint32_t imageID, const std::vector<std::uint8_t>& png) {
    viewers_->broadcast(Message(MessageType::cursorImage, CursorImageMessage::encode(imageID, png)));
}

StatsSample ScreenVideo::takeSample() {
    const StatsSample sample = stats_.takeSample();
    encoder_->adjustPipelineDepth(sample.captured + sample.waited, sample.encoded);
    return sample;
}

} // namespace quillmoor
