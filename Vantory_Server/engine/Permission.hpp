#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The three permissions the host needs, in their fixed order. The raw value is a permission's identity and
/// its name in stored keys.
enum class Permission { screenRecording, accessibility, fullDiskAccess };

inline constexpr std::array<Permission, 3> allPermissions{Permission::screenRecording, Permission::accessibility,
                                                          Permission::fullDiskAccess};

/// "screenRecording", "accessibility" or "fullDiskAccess".
std::string_view rawValue(Permission permission);
/// The permission whose raw value is `raw`; none for any other text.
std::optional<Permission> permissionFromRawValue(std::string_view raw);
/// The name of the permission's settings pane: "Privacy_ScreenCapture", "Privacy_Accessibility" or
/// "Privacy_AllFiles". Each names the permission's section of the shipped help page.
std::string_view settingsPane(Permission permission);
/// The user-defaults key of the flag that records that the permission was requested once:
/// "permissionRequested." followed by the raw value.
std::string permissionRequestedKey(Permission permission);

} // namespace quillmoor
