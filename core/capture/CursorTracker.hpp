#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/messages/CursorUpdate.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillmoor {

class CursorSource;
class DisplayList;
struct CursorImage;

/// Samples the pointer of one display on a timer (queue "com.veltar.quillmoor.cursor") and reports a
/// CursorUpdate only when something changed. Each cursor image is reported once, as PNG bytes under an
/// identifier derived from its pixels, before the first update that names it.
class CursorTracker : public std::enable_shared_from_this<CursorTracker> {
public:
    using UpdateHandler = std::function<void(const CursorUpdate&)>;
    using ImageHandler = std::function<void(std::uint32_t, const std::vector<std::uint8_t>&)>;

    struct Shape {
        std::uint32_t imageID = 0;
        /// Size in points and hot spot in points from the image's top-left corner.
        double pointWidth = 0, pointHeight = 0;
        double hotX = 0, hotY = 0;
    };

    static std::shared_ptr<CursorTracker> create(std::shared_ptr<DisplayList> displays,
                                                 std::shared_ptr<CursorSource> cursor, std::shared_ptr<Clock> clock);
    ~CursorTracker();

    void setOnUpdate(UpdateHandler handler);
    void setOnImage(ImageHandler handler);

    /// Stops any running timer, then samples `displayID` every 1/max(hz, 1) seconds, the first sample at once.
    void start(std::uint32_t displayID, int hz);
    /// Cancels the timer and forgets the last update, so the next start reports its first sample.
    void stop();
    /// Every image reported so far.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> knownImages() const;
    /// Reports the last update again, on the queue; nothing before the first.
    void resendCurrentPosition();

    /// FNV-1a (32-bit) over the width and height as little-endian signed 32-bit integers and the pixel words
    /// as little-endian bytes, lowest bit set. 0 for an image without pixels.
    static std::uint32_t imageID(const CursorImage& image);
    /// The image as PNG with straight alpha; none for an image without pixels.
    static std::optional<std::vector<std::uint8_t>> pngData(const CursorImage& image);

    const SerialQueue& queue() const { return queue_; }

private:
    CursorTracker(std::shared_ptr<DisplayList> displays, std::shared_ptr<CursorSource> cursor,
                  std::shared_ptr<Clock> clock);

    void schedule(TimerHandle run, Clock::TimePoint base, std::uint64_t index, Clock::Duration interval);
    void tick();
    Shape currentShape();
    UpdateHandler updateHandler() const;
    ImageHandler imageHandler() const;

    std::shared_ptr<DisplayList> displays_;
    std::shared_ptr<CursorSource> cursor_;
    std::shared_ptr<Clock> clock_;
    SerialQueue queue_{"com.veltar.quillmoor.cursor"};

    mutable std::mutex handlersMutex_;
    UpdateHandler onUpdate_;
    ImageHandler onImage_;

    std::mutex timerMutex_;
    TimerHandle run_;
    TimerHandle pending_;

    std::atomic<std::uint32_t> displayID_{0};
    std::mutex lastUpdateMutex_;
    std::optional<CursorUpdate> lastUpdate_;

    mutable std::mutex cacheLock_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> imageCache_;

    // Only on the queue.
    std::optional<Shape> shape_;
    std::int64_t shapeSeed_ = 0;
};

} // namespace quillmoor
