#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QWidget;

namespace quillmoor {

/// Keeps the times a widget shows ("Paired 46 seconds ago", "5 min") current while it is on the screen: calls
/// `refresh` as the widget comes on the screen, and at every interval while it stays; nothing runs while it is
/// hidden, so a window shown again minutes later reads the present at once.
class ShownTimeline final : public QObject {
public:
    ShownTimeline(QWidget& widget, std::chrono::milliseconds interval, std::function<void()> refresh);

    /// The pace of the refreshes from now on; a text counting seconds needs a faster one than one counting minutes.
    void setInterval(std::chrono::milliseconds interval);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& widget_;
    std::function<void()> refresh_;
    QTimer timer_;
};

} // namespace quillmoor
