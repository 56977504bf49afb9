#include "platform/x11/X11ScreenStream.hpp"

#include "platform/media/FrameConverter.hpp"
#include "platform/media/PixelBufferPool.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/BoundedPool.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/screen/CursorSource.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/CursorBlend.hpp"
#include "platform/x11/ShmImage.hpp"
#include "platform/x11/X11Connection.hpp"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace quillmoor {

namespace {

struct Rect16 {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect16&) const = default;
};

Rect16 pixelRect(const DisplayRect& bounds) {
    return {int(bounds.x), int(bounds.y), int(bounds.width), int(bounds.height)};
}

bool intersects(const xcb_rectangle_t& a, const Rect16& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// One image being converted while the next frame is read into the other.
constexpr int imagesInFlight = 2;

} // namespace

struct X11ScreenStream::State : std::enable_shared_from_this<State> {
    Context context;
    std::uint32_t displayID;
    ScreenSource::StopHandler onStopped;

    std::mutex mutex; // guards configuration, output, gate and queue
    StreamConfiguration configuration;
    Output output;
    Gate gate;
    std::optional<SerialQueue> queue;

    std::atomic<bool> running{false};
    std::atomic<bool> tickQueued{false};
    std::mutex timerMutex;
    TimerHandle timer;
    Clock::TimePoint base{};
    std::uint64_t tickIndex = 0;

    // Read and written only on the read queue.
    std::optional<Rect16> rect;
    std::unique_ptr<BoundedPool<ShmImage>> images;
    xcb_damage_damage_t damage = XCB_NONE;
    xcb_xfixes_region_t region = XCB_NONE;
    bool delivered = false;
    // Frames read and not yet delivered (or given up): the gate counts them as already taken.
    std::atomic<int> framesOnTheWay{0};
    // Set when a read frame could not be converted: its change is no longer in the damage, so the next tick
    // reads again.
    std::atomic<bool> frameMissed{false};
    // Set in start(), then used only on the output's queue.
    std::shared_ptr<PixelBufferPool> pool;
    std::unique_ptr<FrameConverter> converter;
    std::optional<std::tuple<double, double, std::uint32_t>> lastCursor;
    bool stopReported = false;

    std::shared_ptr<std::atomic<bool>> layoutChanged = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t listener = 0;

    ~State() {
        xcb_connection_t* c = context.connection->raw();
        if (listener) context.connection->removeListener(listener);
        if (damage != XCB_NONE) xcb_damage_destroy(c, damage);
        if (region != XCB_NONE) xcb_xfixes_destroy_region(c, region);
        xcb_flush(c);
    }

    void start() {
        {
            std::lock_guard lock(mutex);
            if (!queue) throw PlatformError("X11", 0, "stream has no output");
            // Fails with "frame pool create failed: <status>" for a size or format no frame can have.
            pool = PixelBufferPool::create(configuration.pixelFormat, configuration.width, configuration.height,
                                           std::max(configuration.queueDepth, 1));
        }
        auto bounds = context.displays->bounds(displayID);
        if (!bounds) throw PlatformError("X11", 0, "display " + std::to_string(displayID) + " is gone");
        rect = pixelRect(*bounds);
        images = std::make_unique<BoundedPool<ShmImage>>(imagesInFlight);
        // A first image now, so that a display that cannot be read fails the start.
        makeImage();

        xcb_connection_t* c = context.connection->raw();
        region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region, 0, nullptr);
        damage = xcb_generate_id(c);
        auto cookie = xcb_damage_create_checked(c, damage, context.connection->root(),
                                                XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        if (XcbReply<xcb_generic_error_t> error{xcb_request_check(c, cookie)})
            throw context.connection->requestError("damage create", error.get());

        const std::uint8_t randrBase = context.connection->randrEventBase();
        listener = context.connection->addListener(
            [flag = layoutChanged, randrBase](const xcb_generic_event_t* event) {
                const int type = event ? (event->response_type & 0x7F) : -1;
                if (type == -1 || type == randrBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                    type == randrBase + XCB_RANDR_NOTIFY)
                    *flag = true;
            });

        running = true;
        std::lock_guard lock(timerMutex);
        base = context.clock->now();
        tickIndex = 0;
        scheduleTick();
    }

    Clock::Duration interval() {
        std::lock_guard lock(mutex);
        return std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(1)) / std::max(configuration.fps, 1);
    }

    // Ticks fall on base + n × interval, so pacing never drifts; ticks already in the past are skipped.
    // Called with timerMutex held.
    void scheduleTick() {
        const Clock::Duration step = interval();
        const Clock::TimePoint now = context.clock->now();
        Clock::TimePoint due = base + step * std::int64_t(tickIndex);
        if (due < now) {
            const Clock::Duration elapsed = now - base;
            tickIndex = std::uint64_t(elapsed / step) + (elapsed % step != Clock::Duration::zero() ? 1 : 0);
            due = base + step * std::int64_t(tickIndex);
        }
        ++tickIndex;
        std::weak_ptr<State> weak = weak_from_this();
        timer = context.clock->schedule(due - now, [weak] {
            if (auto self = weak.lock()) self->onTimer();
        });
    }

    void onTimer() {
        if (!running) return;
        if (!tickQueued.exchange(true)) {
            context.connection->readQueue().post([self = shared_from_this()] {
                self->tickQueued = false;
                self->tick();
            });
        }
        std::lock_guard lock(timerMutex);
        if (running) scheduleTick();
    }

    void stop() {
        running = false;
        std::lock_guard lock(timerMutex);
        timer.cancel();
    }

    void reportStopped(std::exception_ptr error) {
        if (stopReported) return;
        stopReported = true;
        stop();
        if (onStopped) onStopped(error);
    }

    // Follows the display after a RandR change: gone stops the stream, a new size re-sizes the grab.
    bool followLayout() {
        if (!layoutChanged->exchange(false)) return true;
        auto bounds = context.displays->bounds(displayID);
        if (!bounds) {
            reportStopped(std::make_exception_ptr(
                PlatformError("X11", 0, "display " + std::to_string(displayID) + " is gone")));
            return false;
        }
        const Rect16 fresh = pixelRect(*bounds);
        if (fresh != *rect) {
            rect = fresh;
            // Images of the old size still being converted go when their conversion ends.
            images = std::make_unique<BoundedPool<ShmImage>>(imagesInFlight);
            delivered = false;
        }
        return true;
    }

    std::shared_ptr<ShmImage> makeImage() {
        return images->take([&] { return std::make_unique<ShmImage>(context.connection, rect->width, rect->height); });
    }

    bool rectangleDamaged() {
        xcb_connection_t* c = context.connection->raw();
        xcb_damage_subtract(c, damage, XCB_NONE, region);
        XcbReply<xcb_xfixes_fetch_region_reply_t> reply(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region), nullptr));
        if (!reply) return false;
        const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
        const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
        for (int i = 0; i < count; ++i)
            if (intersects(rects[i], *rect)) return true;
        return false;
    }

    // The drawn cursor is not part of the damage the server reports: a moved or changed cursor is a change.
    bool cursorChanged(const std::optional<PointerLocation>& location) {
        if (!location) return false;
        const auto now = std::make_tuple(location->x, location->y, context.cursor->cursorSeed().value_or(0));
        const bool changed = lastCursor != now;
        lastCursor = now;
        return changed;
    }

    void tick() {
        if (!running) return;
        if (context.connection->isBroken()) {
            reportStopped(std::make_exception_ptr(context.connection->requestError("capture", nullptr)));
            return;
        }
        if (!followLayout()) return;
        StreamConfiguration config;
        Output deliver;
        Gate open;
        std::optional<SerialQueue> target;
        {
            std::lock_guard lock(mutex);
            config = configuration;
            deliver = output;
            open = gate;
            target = queue;
        }
        // Asked before the damage is taken, so a change made while the consumer is busy stays in it.
        if (open && !open(framesOnTheWay.load())) return;
        std::optional<PointerLocation> pointer;
        if (config.showsCursor) pointer = context.cursor->pointerLocation();
        const bool damaged = rectangleDamaged();
        const bool cursorMoved = config.showsCursor && cursorChanged(pointer);
        if (delivered && !damaged && !cursorMoved && !frameMissed.exchange(false)) {
            // Posted behind any frame still being converted, so the output sees samples in capture order.
            target->post([deliver, stamp = Clock::micros()] {
                deliver(ScreenFrame{nullptr, stamp, std::int64_t(FrameStatus::idle)}, StreamOutputType::screen);
            });
            return;
        }
        std::shared_ptr<ShmImage> image;
        try {
            image = makeImage();
        } catch (const PlatformError&) {
            // The second image could not be made (shared memory ran out): the stream ends as on any failure.
            reportStopped(std::current_exception());
            return;
        }
        if (!image || !image->read(rect->x, rect->y)) {
            frameMissed = true;
            return;
        }
        const std::uint64_t stamp = Clock::micros();
        if (config.showsCursor && pointer) drawCursor(*image, *pointer);
        delivered = true;
        ++framesOnTheWay;
        target->post([self = shared_from_this(), image, source = *rect, config, deliver, stamp] {
            self->convertAndDeliver(*image, source, config, deliver, stamp);
            --self->framesOnTheWay;
        });
    }

    // On the output's queue.
    void convertAndDeliver(const ShmImage& image, const Rect16& source, const StreamConfiguration& config,
                           const Output& deliver, std::uint64_t stamp) {
        if (!running) return;
        prepare(source, config);
        auto frame = pool->take();
        if (!frame) {
            frameMissed = true;
            return;
        }
        converter->convert(image.data(), image.bytesPerRow(), *frame);
        deliver(ScreenFrame{std::move(frame), stamp, std::int64_t(FrameStatus::complete)}, StreamOutputType::screen);
    }

    void prepare(const Rect16& source, const StreamConfiguration& config) {
        const int depth = std::max(config.queueDepth, 1);
        if (!pool || pool->pixelFormat() != config.pixelFormat || pool->width() != config.width ||
            pool->height() != config.height || pool->capacity() != depth)
            pool = PixelBufferPool::create(config.pixelFormat, config.width, config.height, depth);
        if (!converter || converter->sourceWidth() != source.width || converter->sourceHeight() != source.height ||
            converter->destinationFormat() != config.pixelFormat || converter->destinationWidth() != config.width ||
            converter->destinationHeight() != config.height)
            converter = std::make_unique<FrameConverter>(source.width, source.height, config.pixelFormat, config.width,
                                                         config.height);
    }

    void drawCursor(ShmImage& image, const PointerLocation& pointer) {
        auto cursor = context.cursor->currentCursorImage();
        if (!cursor) return;
        blendCursor(image.data(), image.bytesPerRow(), rect->width, rect->height, *cursor,
                    int(pointer.x) - cursor->hotX - rect->x, int(pointer.y) - cursor->hotY - rect->y);
    }
};

X11ScreenStream::X11ScreenStream(Context context, std::uint32_t displayID, const StreamConfiguration& configuration,
                                 ScreenSource::StopHandler onStopped)
    : state_(std::make_shared<State>()) {
    state_->context = std::move(context);
    state_->displayID = displayID;
    state_->configuration = configuration;
    state_->onStopped = std::move(onStopped);
}

X11ScreenStream::~X11ScreenStream() { state_->stop(); }

void X11ScreenStream::addOutput(Output output, SerialQueue queue) {
    std::lock_guard lock(state_->mutex);
    state_->output = std::move(output);
    state_->queue = std::move(queue);
}

void X11ScreenStream::setGate(Gate gate) {
    std::lock_guard lock(state_->mutex);
    state_->gate = std::move(gate);
}

void X11ScreenStream::startCapture() {
    std::optional<SerialQueue> queue;
    {
        std::lock_guard lock(state_->mutex);
        queue = state_->queue;
    }
    if (!queue) throw PlatformError("X11", 0, "stream has no output");
    // The capture resources belong to the read queue; set them up there.
    runOnQueue(state_->context.connection->readQueue(), [state = state_] { state->start(); });
}

void X11ScreenStream::updateConfiguration(const StreamConfiguration& configuration) {
    // Refuse a size no frame can have now, rather than failing later on the queue.
    PixelBufferPool::create(configuration.pixelFormat, configuration.width, configuration.height, 1);
    std::lock_guard lock(state_->mutex);
    state_->configuration = configuration;
}

void X11ScreenStream::stopCapture() {
    state_->stop();
    std::optional<SerialQueue> queue;
    {
        std::lock_guard lock(state_->mutex);
        queue = state_->queue;
    }
    // A tick already reading may still hand a frame on, and a conversion already under way may still deliver;
    // wait for both so nothing arrives after we return.
    runOnQueue(state_->context.connection->readQueue(), [] {});
    if (queue) runOnQueue(*queue, [] {});
}

} // namespace quillmoor
