#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"

#include <QTabWidget>

#include <filesystem>

namespace quillmoor {

class HostModel;

/// The settings window's content: the Connection, Display, Video and Agents tabs, 500 points wide and as tall
/// as the tab shown. Every control takes effect at once; there is nothing to apply or cancel. Ctrl+Tab and
/// Ctrl+PageDown (with Shift, or PageUp, backwards) change tabs wherever the focus is; Ctrl+W closes the window,
/// and so does Escape unless a control takes it (a picker's open list closes first).
class SettingsView final : public QTabWidget {
public:
    /// `programFolder` holds the server's executable and the agents' bridge beside it.
    SettingsView(HostModel& model, std::filesystem::path programFolder, ViewClock clock = systemClock(),
                 QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitSelectedTab();
    void addWindowKeys();
};

} // namespace quillmoor
