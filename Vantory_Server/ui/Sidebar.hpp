#pragma once

#include "Vantory_Server/engine/Permission.hpp"

#include <QWidget>

#include <functional>
#include <map>

class QVBoxLayout;

namespace quillmoor {

class ElidedLabel;
class HostModel;
class PermissionRow;
class StatusDot;
class SwitchToggle;

/// How the windows ask for the host's permissions: the request itself, and whether one was asked for before
/// (so that a missing grant is likely a stale entry in the system's list).
struct PermissionRequests {
    std::function<void(Permission)> request;
    std::function<bool(Permission)> askedBefore;
};

/// The main window's left column: this computer's name and addresses, the server switch and state, and the
/// permissions the host needs.
class Sidebar final : public QWidget {
public:
    static constexpr int sidebarWidth = 320;

    Sidebar(HostModel& model, PermissionRequests permissions, QWidget* parent = nullptr);

    /// "Server · v" and the application's version, "0" when it has none.
    static QString subtitle();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeThisComputer();
    QWidget* makeServer();
    QWidget* makePermissions();

    void showAddresses();
    void showStatus();
    void showPermissions();

    HostModel& model_;
    PermissionRequests permissions_;
    ElidedLabel* computerName_ = nullptr;
    QVBoxLayout* addressRows_ = nullptr;
    SwitchToggle* switch_ = nullptr;
    StatusDot* statusDot_ = nullptr;
    ElidedLabel* statusText_ = nullptr;
    std::map<Permission, PermissionRow*> permissionRows_;
};

} // namespace quillmoor
