#include "Vantory_Server/ui/ShownTimeline.hpp"

#include <QEvent>
#include <QWidget>

namespace quillmoor {

ShownTimeline::ShownTimeline(QWidget& widget, std::chrono::milliseconds interval, std::function<void()> refresh)
    : QObject(&widget), widget_(widget), refresh_(std::move(refresh)) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh_(); });
    widget_.installEventFilter(this);
    if (widget_.isVisible()) timer_.start();
}

void ShownTimeline::setInterval(std::chrono::milliseconds interval) {
    if (timer_.intervalAsDuration() == interval) return;
    timer_.setInterval(interval);
    if (widget_.isVisible()) timer_.start();
}

bool ShownTimeline::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &widget_ && event->type() == QEvent::Show) {
        refresh_();
        timer_.start();
    } else if (watched == &widget_ && event->type() == QEvent::Hide) {
        timer_.stop();
    }
    return false;
}

} // namespace quillmoor
