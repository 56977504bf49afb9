#pragma once

#include "Vantory_Server/engine/Permission.hpp"

#include <QWidget>

#include <functional>

class QLabel;

namespace quillmoor {

class OutlineButton;

/// One permission the host needs: its name, "Allowed" once granted or else "Allow" (which asks for it), and,
/// when it was asked for before and is still missing, a hint on how to grant it again.
class PermissionRow final : public QWidget {
public:
    PermissionRow(Permission permission, std::function<void()> request, QWidget* parent = nullptr);

    /// `askedBefore`: the permission was requested once already, so a missing grant is likely a stale entry.
    void setState(bool granted, bool askedBefore);

    /// "Screen Recording", "Accessibility" or "Full Disk Access".
    static QString displayName(Permission permission);
    /// Why the host needs the permission.
    static QString purpose(Permission permission);

private:
    Permission permission_;
    QLabel* optional_;
    QWidget* allowed_;
    OutlineButton* allow_;
    QLabel* hint_;
};

} // namespace quillmoor
