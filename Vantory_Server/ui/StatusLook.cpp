#include "Vantory_Server/ui/StatusLook.hpp"

namespace quillmoor {

StatusLook StatusLook::ofPanel(const HostStatus& status) {
    switch (status.kind) {
    case HostStatus::Kind::stopped: return {Tint::secondary, QStringLiteral("Stopped")};
    case HostStatus::Kind::starting: return {Tint::secondary, QStringLiteral("Starting…")};
    case HostStatus::Kind::running: return {Tint::positive, QStringLiteral("Running")};
    case HostStatus::Kind::failed: break;
    }
    return {Tint::negative, QString::fromStdString(status.text)};
}

StatusLook StatusLook::ofSidebar(const HostStatus& status, std::uint16_t port) {
    const QString portText = QString::number(port);
    switch (status.kind) {
    case HostStatus::Kind::stopped: return {Tint::secondary, QStringLiteral("Off · devices cannot connect")};
    case HostStatus::Kind::starting: return {Tint::secondary, QStringLiteral("Starting on port ") + portText + QStringLiteral("…")};
    case HostStatus::Kind::running: return {Tint::positive, QStringLiteral("Listening on port ") + portText};
    case HostStatus::Kind::failed: break;
    }
    return {Tint::negative, QStringLiteral("Could not start")};
}

} // namespace quillmoor
