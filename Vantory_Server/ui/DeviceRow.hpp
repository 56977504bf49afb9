#pragma once

#include "Vantory_Server/engine/ViewerSnapshot.hpp"
#include "Vantory_Server/ui/ViewClock.hpp"
#include "protocol/pairing/PairedClient.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAction;
class QMessageBox;

namespace quillmoor {

class ElidedLabel;
class OutlineButton;
class ShownTimeline;
class StatusDot;
class SymbolTile;

/// One paired device on the pairing page: its platform's symbol, its name, and either when it was last seen
/// or, while it is connected, what it does and for how long. "End session" ends a connection at once;
/// removing the device (its button or the context menu) always asks first.
class DeviceRow final : public QWidget {
public:
    struct Actions {
        std::function<void(const ViewerSnapshot&)> endSession;
        std::function<void(const PairedClient&)> remove;
    };

    DeviceRow(PairedClient client, Actions actions, ViewClock clock = systemClock(), QWidget* parent = nullptr);

    /// Shows the device connected through `viewer`, or not connected; `platform` is the one remembered for the
    /// client, used when the viewer names none.
    void setState(const std::optional<ViewerSnapshot>& viewer, const std::optional<std::string>& platform);

    /// The status line as it reads now.
    QString statusText() const;
    /// The removal question while it is open, else none.
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    /// The menu of the one item "Remove <name>…", drawn as destructive.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshStatus();
    void confirmRemoval();

    PairedClient client_;
    Actions actions_;
    ViewClock clock_;
    std::optional<ViewerSnapshot> viewer_;
    std::optional<std::string> platform_;
    SymbolTile* icon_;
    StatusDot* dot_;
    ElidedLabel* status_;
    OutlineButton* button_;
    QAction* removeAction_;
    QMessageBox* confirmation_ = nullptr;
    ShownTimeline* timeline_;
};

} // namespace quillmoor
