#pragma once

#include "Vantory_Server/engine/Permission.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

class DesktopAccessCheck;
class UrlOpener;
class UserDefaults;

/// Asking for the host's permissions, and whether each is granted now. Linux has no prompt for any of them:
/// the first request of Screen Recording or Accessibility only records that it was made; every later request,
/// and every request of Full Disk Access, opens the permission's section of the help page shipped with the
/// program, which says what the permission means here and how to grant it. Called on the main thread.
class HostPermissions {
public:
    /// `helpPage` is the shipped page; `home` the folder whose listing stands for full disk access.
    HostPermissions(UserDefaults& defaults, std::shared_ptr<DesktopAccessCheck> desktop,
                    std::shared_ptr<UrlOpener> opener, std::filesystem::path helpPage, std::filesystem::path home);

    /// "help/permissions.html" in the program's folder.
    static std::filesystem::path standardHelpPage();

    void requestPermission(Permission permission);
    void openPrivacySettings(Permission permission);
    /// The "file:" URL of the permission's section of the help page; none when the page's path is not absolute.
    std::optional<std::string> privacySettingsLink(Permission permission) const;

    /// Screen Recording: the screen can be read. Accessibility: input can be posted. Full Disk Access: the home
    /// folder can be listed. Asked anew on every call; never prompts.
    bool isGranted(Permission permission) const;

private:
    bool homeFolderCanBeListed() const;

    UserDefaults& defaults_;
    std::shared_ptr<DesktopAccessCheck> desktop_;
    std::shared_ptr<UrlOpener> opener_;
    std::filesystem::path helpPage_;
    std::filesystem::path home_;
};

} // namespace quillmoor
