#pragma once

#include "Vantory_Server/ui/Sidebar.hpp"
#include "Vantory_Server/ui/ViewClock.hpp"

#include <QWidget>

namespace quillmoor {

class HostModel;

/// The window "Vantory Server": the sidebar with this computer, the server and the permissions beside the
/// pairing page.
class MainWindow final : public QWidget {
public:
    static constexpr QSize windowSize{1000, 720};

    MainWindow(HostModel& model, PermissionRequests permissions, ViewClock clock = systemClock(),
               QWidget* parent = nullptr);
};

} // namespace quillmoor
