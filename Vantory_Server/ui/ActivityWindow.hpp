#pragma once

#include "protocol/wire/Uuid.hpp"

#include <QAction>
#include <QMainWindow>

#include <functional>
#include <optional>

class QLabel;
class QTextEdit;

namespace quillmoor {

class Divider;
class ElidedLabel;
class HostModel;

/// The window "Activity": the host's activity log, oldest first and kept scrolled to the newest line, and
/// while a device watches the screen a live line of the pipeline's figures. Its one action clears the log.
class ActivityWindow final : public QMainWindow {
public:
    static constexpr QSize minimumWindowSize{480, 240};

    explicit ActivityWindow(HostModel& model, QWidget* parent = nullptr);

    /// The menu command "Activity" (Ctrl+Alt+L) that runs `open`, for the application's menu.
    static QAction* makeCommand(std::function<void()> open, QObject* parent);

private:
    QWidget* makeLog();
    void showStatistics();
    /// Adds the lines that are new when the log only grew, else writes it anew; then shows the newest line.
    void showLog();

    HostModel& model_;
    QAction* clear_ = nullptr;
    ElidedLabel* statistics_ = nullptr;
    Divider* statisticsDivider_ = nullptr;
    QTextEdit* log_ = nullptr;
    QLabel* nothingYet_ = nullptr;
    /// The first and last line shown and how many there are, to tell a grown log from a changed one.
    std::optional<Uuid> firstShown_;
    std::optional<Uuid> lastShown_;
    std::size_t shownCount_ = 0;
};

} // namespace quillmoor
