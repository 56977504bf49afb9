#pragma once

#include "Vantory_Server/ui/Sidebar.hpp"
#include "Vantory_Server/ui/ViewClock.hpp"

#include <QWidget>

namespace quillmoor {

class HostModel;
class PairPage;

/// The window "Vantory Server": the sidebar with this computer, the server and the permissions beside the
/// pairing page. It opens with the keyboard on the page's main action, "Show pairing code", so that Space
/// shows a code; until the person moves the keyboard, the action takes it back whenever the server's state
/// changes (it cannot have it while the server is starting).
class MainWindow final : public QWidget {
public:
    static constexpr QSize windowSize{1000, 720};

    MainWindow(HostModel& model, PermissionRequests permissions, ViewClock clock = systemClock(),
               QWidget* parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void keepKeyboardOnMainAction();

    PairPage* page_;
    bool keyboardMoved_ = false;
};

} // namespace quillmoor
