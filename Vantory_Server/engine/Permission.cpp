#include "Vantory_Server/engine/Permission.hpp"

namespace quillmoor {
namespace {

struct PermissionNames {
    Permission permission;
    std::string_view raw;
    std::string_view pane;
};

constexpr std::array<PermissionNames, 3> names{{
    {Permission::screenRecording, "screenRecording", "Privacy_ScreenCapture"},
    {Permission::accessibility, "accessibility", "Privacy_Accessibility"},
    {Permission::fullDiskAccess, "fullDiskAccess", "Privacy_AllFiles"},
}};

const PermissionNames& namesOf(Permission permission) { return names[static_cast<std::size_t>(permission)]; }

} // namespace

std::string_view rawValue(Permission permission) { return namesOf(permission).raw; }

std::optional<Permission> permissionFromRawValue(std::string_view raw) {
    for (const auto& entry : names)
        if (entry.raw == raw) return entry.permission;
    return std::nullopt;
}

std::string_view settingsPane(Permission permission) { return namesOf(permission).pane; }

std::string permissionRequestedKey(Permission permission) {
    return "permissionRequested." + std::string(rawValue(permission));
}

} // namespace quillmoor
