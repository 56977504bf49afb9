#include "Vantory_Server/engine/HostPermissions.hpp"

#include "platform/screen/DesktopAccessCheck.hpp"
#include "platform/system/ProgramFolder.hpp"
#include "platform/system/UrlOpener.hpp"
#include "platform/system/UserDefaults.hpp"

namespace quillmoor {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

/// A path as the path of a URL: every byte but the unreserved ones and "/" percent-encoded.
std::string urlPath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (unreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

HostPermissions::HostPermissions(UserDefaults& defaults, std::shared_ptr<DesktopAccessCheck> desktop,
                                 std::shared_ptr<UrlOpener> opener, std::filesystem::path helpPage,
                                 std::filesystem::path home)
    : defaults_(defaults), desktop_(std::move(desktop)), opener_(std::move(opener)), helpPage_(std::move(helpPage)),
      home_(std::move(home)) {}

std::filesystem::path HostPermissions::standardHelpPage() {
    const auto folder = ProgramFolder::path();
    return folder.empty() ? folder : folder / "help" / "permissions.html";
}

void HostPermissions::requestPermission(Permission permission) {
    const std::string key = permissionRequestedKey(permission);
    if (defaults_.boolean(key).value_or(false)) {
        openPrivacySettings(permission);
        return;
    }
    defaults_.set(key, true);
    // Screen Recording and Accessibility have no prompt to show here; the first request only records itself.
    if (permission == Permission::fullDiskAccess) openPrivacySettings(permission);
}

void HostPermissions::openPrivacySettings(Permission permission) {
    if (const auto link = privacySettingsLink(permission)) opener_->open(*link);
}

std::optional<std::string> HostPermissions::privacySettingsLink(Permission permission) const {
    if (!helpPage_.is_absolute()) return std::nullopt;
    return "file://" + urlPath(helpPage_.lexically_normal().string()) + "#" + std::string(settingsPane(permission));
}

bool HostPermissions::isGranted(Permission permission) const {
    switch (permission) {
    case Permission::screenRecording: return desktop_->canReadScreen();
    case Permission::accessibility: return desktop_->canPostInput();
    case Permission::fullDiskAccess: return homeFolderCanBeListed();
    }
    return false;
}

bool HostPermissions::homeFolderCanBeListed() const {
    if (home_.empty()) return false;
    std::error_code error;
    std::filesystem::directory_iterator listing(home_, error);
    return !error;
}

} // namespace quillmoor
