#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"

#include <QWidget>

#include <functional>

class QLabel;

namespace quillmoor {

class ElidedLabel;
class ShownTimeline;

/// One connected device or agent in the menu-bar panel: its symbol, its name, what it does and for how long
/// (redrawn every 30 seconds), and "End", which ends it at once.
class SessionCard final : public QWidget {
public:
    struct Content {
        QString symbol;
        QString name;
        QString detail;
        Date since;
    };

    SessionCard(const Content& content, std::function<void()> end, ViewClock clock = systemClock(),
                QWidget* parent = nullptr);

    /// The line under the name as it reads now, e.g. "Browsing files · 5 min".
    QString detailLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Content content_;
    ViewClock clock_;
    ElidedLabel* detail_;
    /// How long, after the detail: kept whole, so a narrow card cuts what the session does instead.
    QLabel* duration_;
    ShownTimeline* timeline_;
};

} // namespace quillmoor
