#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"

#include <QTabWidget>

#include <filesystem>

namespace quillmoor {

class HostModel;

/// The settings window's content: the Connection, Display, Video and Agents tabs, 500 points wide and as tall
/// as the tab shown. Every control takes effect at once; there is nothing to apply or cancel.
class SettingsView final : public QTabWidget {
public:
    /// `programFolder` holds the server's executable and the agents' bridge beside it.
    SettingsView(HostModel& model, std::filesystem::path programFolder, ViewClock clock = systemClock(),
                 QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitSelectedTab();
};

} // namespace quillmoor
