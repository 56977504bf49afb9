#include "core/capture/CursorTracker.hpp"

#include "platform/media/PngEncoder.hpp"
#include "platform/screen/CursorSource.hpp"
#include "platform/screen/DisplayList.hpp"

namespace quillmoor {

namespace {

constexpr std::uint32_t fnvOffsetBasis = 2166136261u;
constexpr std::uint32_t fnvPrime = 16777619u;

void hashLittleEndian(std::uint32_t& hash, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        hash ^= (word >> shift) & 0xFF;
        hash *= fnvPrime;
    }
}

bool hasPixels(const CursorImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.argb.size() == std::size_t(image.width) * std::size_t(image.height);
}

} // namespace

std::shared_ptr<CursorTracker> CursorTracker::create(std::shared_ptr<DisplayList> displays,
                                                     std::shared_ptr<CursorSource> cursor,
                                                     std::shared_ptr<Clock> clock) {
    return std::shared_ptr<CursorTracker>(new CursorTracker(std::move(displays), std::move(cursor), std::move(clock)));
}

CursorTracker::CursorTracker(std::shared_ptr<DisplayList> displays, std::shared_ptr<CursorSource> cursor,
                             std::shared_ptr<Clock> clock)
    : displays_(std::move(displays)), cursor_(std::move(cursor)), clock_(std::move(clock)) {}

CursorTracker::~CursorTracker() {
    run_.cancel();
    pending_.cancel();
}

void CursorTracker::setOnUpdate(UpdateHandler handler) {
    std::lock_guard lock(handlersMutex_);
    onUpdate_ = std::move(handler);
}

void CursorTracker::setOnImage(ImageHandler handler) {
    std::lock_guard lock(handlersMutex_);
    onImage_ = std::move(handler);
}

CursorTracker::UpdateHandler CursorTracker::updateHandler() const {
    std::lock_guard lock(handlersMutex_);
    return onUpdate_;
}

CursorTracker::ImageHandler CursorTracker::imageHandler() const {
    std::lock_guard lock(handlersMutex_);
    return onImage_;
}

void CursorTracker::start(std::uint32_t displayID, int hz) {
    stop();
    displayID_ = displayID;
    const auto interval = std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(1.0 / double(std::max(hz, 1))));
    std::lock_guard lock(timerMutex_);
    run_ = TimerHandle::make();
    schedule(run_, clock_->now(), 0, interval);
}

// Samples fall on base + n × interval so the rate does not drift; called with timerMutex_ held.
void CursorTracker::schedule(TimerHandle run, Clock::TimePoint base, std::uint64_t index, Clock::Duration interval) {
    const Clock::TimePoint due = base + interval * std::int64_t(index);
    std::weak_ptr<CursorTracker> weak = weak_from_this();
    pending_ = clock_->schedule(due - clock_->now(), [weak, run, base, index, interval] {
        auto self = weak.lock();
        if (!self || run.isCancelled()) return;
        self->queue_.post([weak] {
            if (auto tracker = weak.lock()) tracker->tick();
        });
        std::lock_guard lock(self->timerMutex_);
        if (!run.isCancelled()) self->schedule(run, base, index + 1, interval);
    });
}

void CursorTracker::stop() {
    {
        std::lock_guard lock(timerMutex_);
        run_.cancel();
        pending_.cancel();
    }
    std::lock_guard lock(lastUpdateMutex_);
    lastUpdate_.reset();
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> CursorTracker::knownImages() const {
    std::lock_guard lock(cacheLock_);
    return {imageCache_.begin(), imageCache_.end()};
}

void CursorTracker::resendCurrentPosition() {
    std::weak_ptr<CursorTracker> weak = weak_from_this();
    queue_.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<CursorUpdate> last;
        {
            std::lock_guard lock(self->lastUpdateMutex_);
            last = self->lastUpdate_;
        }
        if (!last) return;
        if (auto handler = self->updateHandler()) handler(*last);
    });
}

void CursorTracker::tick() {
    const auto bounds = displays_->bounds(displayID_);
    if (!bounds || !(bounds->width > 0) || !(bounds->height > 0)) return;
    const auto location = cursor_->pointerLocation();
    if (!location) return;

    CursorUpdate update;
    update.visible = bounds->contains(location->x, location->y);
    update.x = float((location->x - bounds->x) / bounds->width);
    update.y = float((location->y - bounds->y) / bounds->height);
    const Shape shape = currentShape();
    update.imageID = shape.imageID;
    if (shape.pointWidth > 0 && shape.pointHeight > 0) {
        update.widthFraction = float(shape.pointWidth / bounds->width);
        update.heightFraction = float(shape.pointHeight / bounds->height);
        update.hotspotX = float(shape.hotX / shape.pointWidth);
        update.hotspotY = float(shape.hotY / shape.pointHeight);
    } else {
        update.widthFraction = 0.02f;
        update.heightFraction = 0.02f;
        update.hotspotX = 0;
        update.hotspotY = 0;
    }
    {
        std::lock_guard lock(lastUpdateMutex_);
        if (lastUpdate_ && *lastUpdate_ == update) return;
        lastUpdate_ = update;
    }
    if (auto handler = updateHandler()) handler(update);
}

CursorTracker::Shape CursorTracker::currentShape() {
    const std::optional<std::uint32_t> seed = cursor_->cursorSeed();
    if (seed && shape_ && std::int64_t(*seed) == shapeSeed_) return *shape_;

    const std::optional<CursorImage> image = cursor_->currentCursorImage();
    const std::uint32_t id = image ? imageID(*image) : 0;
    bool known;
    {
        std::lock_guard lock(cacheLock_);
        known = imageCache_.count(id) != 0;
    }
    if (!known && image) {
        if (auto png = pngData(*image)) {
            {
                std::lock_guard lock(cacheLock_);
                imageCache_[id] = *png;
            }
            if (auto handler = imageHandler()) handler(id, *png);
        }
    }
    Shape shape;
    shape.imageID = id;
    if (image) {
        // One point per pixel on X.
        shape.pointWidth = image->width;
        shape.pointHeight = image->height;
        shape.hotX = image->hotX;
        shape.hotY = image->hotY;
    }
    shape_ = shape;
    shapeSeed_ = seed.value_or(0);
    return shape;
}

std::uint32_t CursorTracker::imageID(const CursorImage& image) {
    if (!hasPixels(image)) return 0;
    std::uint32_t hash = fnvOffsetBasis;
    hashLittleEndian(hash, std::uint32_t(std::int32_t(image.width)));
    hashLittleEndian(hash, std::uint32_t(std::int32_t(image.height)));
    for (std::uint32_t word : image.argb) hashLittleEndian(hash, word);
    return hash | 1u;
}

std::optional<std::vector<std::uint8_t>> CursorTracker::pngData(const CursorImage& image) {
    if (!hasPixels(image)) return std::nullopt;
    return PngEncoder::encodeRGBA(image.unpremultipliedRGBA(), image.width, image.height);
}

} // namespace quillmoor
