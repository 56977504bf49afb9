#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace quillmoor {

class Divider;
class HostModel;
class ShrinkingLabel;
class StatusDot;
class SwitchToggle;

/// The panel the tray icon opens: the server's state and its switch, the pairing code with its countdown, a
/// card for every connected device and agent (each with "End"), and rows that open the main window, open the
/// settings and quit. It follows the model and calls its actions; the program says how windows open and how
/// the application quits.
class MenuBarView final : public QWidget {
public:
    /// What the rows do beyond closing the panel.
    struct Actions {
        /// Opens the main window and brings the application to the front.
        std::function<void()> openMainWindow;
        /// Brings the application to the front and opens the settings window.
        std::function<void()> openSettings;
        /// Asks the application to quit through its orderly stop.
        std::function<void()> quit;
    };

    static constexpr int panelWidth = 340;

    MenuBarView(HostModel& model, Actions actions, ViewClock clock = systemClock(), QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makePairingBlock();
    QWidget* makeRows();
    /// Closes the panel when it is shown as the tray's popup; a panel placed in another window stays.
    void closePanel();

    void showStatus();
    void showPairingCode();
    void showCountdown();
    void showSessions();
    /// The cards' top padding and the divider below them follow what is shown above.
    void arrangeSessions();
    /// Tab goes down the panel as it reads: the cards, made anew as sessions come and go, between the pairing
    /// block's buttons and the rows.
    void orderTabs();

    HostModel& model_;
    Actions actions_;
    ViewClock clock_;
    StatusDot* statusDot_ = nullptr;
    ShrinkingLabel* statusText_ = nullptr;
    SwitchToggle* switch_ = nullptr;
    QWidget* pairingBlock_ = nullptr;
    ShrinkingLabel* code_ = nullptr;
    QLabel* countdown_ = nullptr;
    QWidget* showQRCode_ = nullptr;
    QWidget* firstRow_ = nullptr;
    QWidget* sessions_ = nullptr;
    QVBoxLayout* sessionList_ = nullptr;
    Divider* secondDivider_ = nullptr;
    QTimer countdownTimeline_;
};

} // namespace quillmoor
