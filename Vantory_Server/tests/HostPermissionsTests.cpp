#include "Vantory_Server/engine/HostPermissions.hpp"
#include "platform/screen/DesktopAccessCheck.hpp"
#include "platform/system/UrlOpener.hpp"
#include "platform/system/UserDefaults.hpp"
#include "testing/TestFolder.hpp"
#include "platform/x11/X11DesktopAccessCheck.hpp"
#include "testing/PrivateXServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace quillmoor {
namespace {

using testing::PrivateXServer;
using testing::ScopedEnv;
using testing::TempFolder;

class RecordingOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

class NoAccess final : public DesktopAccessCheck {
public:
    bool canReadScreen() override { return false; }
    bool canPostInput() override { return false; }
};

const std::filesystem::path helpPage = "/opt/vantory/help/permissions.html";

struct Requests {
    TempFolder folder;
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    HostPermissions permissions{defaults, std::make_shared<NoAccess>(), opener, helpPage, folder.path()};
};

TEST(Permission, RawValuesPanesAndKeysInTheirFixedOrder) {
    const struct {
        Permission permission;
        std::string raw, pane, key;
    } cases[] = {
        {Permission::screenRecording, "screenRecording", "Privacy_ScreenCapture", "permissionRequested.screenRecording"},
        {Permission::accessibility, "accessibility", "Privacy_Accessibility", "permissionRequested.accessibility"},
        {Permission::fullDiskAccess, "fullDiskAccess", "Privacy_AllFiles", "permissionRequested.fullDiskAccess"},
    };
    ASSERT_EQ(allPermissions.size(), std::size(cases));
    for (std::size_t i = 0; i < allPermissions.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allPermissions[i], c.permission);
        EXPECT_EQ(rawValue(c.permission), c.raw);
        EXPECT_EQ(permissionFromRawValue(c.raw), c.permission);
        EXPECT_EQ(settingsPane(c.permission), c.pane);
        EXPECT_EQ(permissionRequestedKey(c.permission), c.key);
    }
    for (const char* other : {"", "ScreenRecording", "accessibility ", "Privacy_AllFiles", "fullDisk"})
        EXPECT_EQ(permissionFromRawValue(other), std::nullopt) << other;
}

TEST(HostPermissions, FirstRequestOnlyRecordsItselfUnlessNothingCanPromptAndLaterOnesOpenTheHelp) {
    const struct {
        Permission permission;
        bool firstOpens;
    } cases[] = {
        {Permission::screenRecording, false},
        {Permission::accessibility, false},
        {Permission::fullDiskAccess, true},
    };
    for (const auto& c : cases) {
        Requests r;
        const std::string link = "file://" + helpPage.string() + "#" + std::string(settingsPane(c.permission));
        const std::vector<std::string> once{link};
        const std::vector<std::string> none;

        r.permissions.requestPermission(c.permission);
        EXPECT_EQ(r.defaults.boolean(permissionRequestedKey(c.permission)), true);
        EXPECT_EQ(r.opener->opened, c.firstOpens ? once : none) << rawValue(c.permission);
        for (const Permission other : allPermissions)
            if (other != c.permission) {
                EXPECT_FALSE(r.defaults.value(permissionRequestedKey(other)));
            }

        r.permissions.requestPermission(c.permission);
        r.permissions.requestPermission(c.permission);
        EXPECT_EQ(r.opener->opened.size(), c.firstOpens ? 3u : 2u);
        EXPECT_EQ(r.opener->opened.back(), link);

        // Removing the flag makes the next request a first one again.
        r.opener->opened.clear();
        r.defaults.remove(permissionRequestedKey(c.permission));
        r.permissions.requestPermission(c.permission);
        EXPECT_EQ(r.opener->opened, c.firstOpens ? once : none) << rawValue(c.permission);
        EXPECT_EQ(r.defaults.boolean(permissionRequestedKey(c.permission)), true);
    }
}

TEST(HostPermissions, TheHelpLinkIsAFileUrlOfThePermissionsSection) {
    const struct {
        std::filesystem::path page;
        std::optional<std::string> link;
    } cases[] = {
        {"/opt/vantory/help/permissions.html", "file:///opt/vantory/help/permissions.html#Privacy_Accessibility"},
        {"/home/a b/Vantory #2/./help/permissions.html",
         "file:///home/a%20b/Vantory%20%232/help/permissions.html#Privacy_Accessibility"},
        {"/opt/caf\xC3\xA9/p.html", "file:///opt/caf%C3%A9/p.html#Privacy_Accessibility"},
        {"help/permissions.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        UserDefaults defaults(folder.path() / "defaults.json");
        auto opener = std::make_shared<RecordingOpener>();
        HostPermissions permissions(defaults, std::make_shared<NoAccess>(), opener, c.page, folder.path());
        EXPECT_EQ(permissions.privacySettingsLink(Permission::accessibility), c.link) << c.page;
        permissions.openPrivacySettings(Permission::accessibility);
        EXPECT_EQ(opener->opened, c.link ? std::vector<std::string>{*c.link} : std::vector<std::string>{});
    }
}

TEST(HostPermissions, TheHelpPageShippedBesideTheProgramHasASectionPerPermission) {
    const auto page = HostPermissions::standardHelpPage();
    ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
    const std::string text = testing::fileText(page);
    for (const Permission permission : allPermissions)
        EXPECT_NE(text.find("id=\"" + std::string(settingsPane(permission)) + "\""), std::string::npos)
            << rawValue(permission);
}

TEST(HostPermissions, ScreenAndInputAreGrantedByTheXServerInReach) {
    PrivateXServer plain(PrivateXServer::Kind::xvfb, 640, 480);
    PrivateXServer withoutXTest(PrivateXServer::Kind::xvfb, 640, 480, {"-extension", "XTEST"});
    const struct {
        std::optional<std::string> display;
        bool screenRecording, accessibility;
    } cases[] = {
        {plain.displayName(), true, true},
        {withoutXTest.displayName(), true, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        TempFolder folder;
        UserDefaults defaults(folder.path() / "defaults.json");
        HostPermissions permissions(defaults, std::make_shared<X11DesktopAccessCheck>(),
                                    std::make_shared<RecordingOpener>(), helpPage, folder.path());
        const std::string where = c.display.value_or("no DISPLAY");
        EXPECT_EQ(permissions.isGranted(Permission::screenRecording), c.screenRecording) << where;
        EXPECT_EQ(permissions.isGranted(Permission::accessibility), c.accessibility) << where;
    }
}

TEST(HostPermissions, FullDiskAccessIsWhetherTheHomeFolderCanBeListed) {
    TempFolder folder;
    testing::writeText(folder.path() / "file", "x");
    const struct {
        std::filesystem::path home;
        bool granted;
    } cases[] = {
        {folder.path(), true},
        {folder.path() / "missing", false},
        {folder.path() / "file", false},
        {"", false},
    };
    UserDefaults defaults(folder.path() / "defaults.json");
    for (const auto& c : cases) {
        HostPermissions permissions(defaults, std::make_shared<NoAccess>(), std::make_shared<RecordingOpener>(),
                                    helpPage, c.home);
        EXPECT_EQ(permissions.isGranted(Permission::fullDiskAccess), c.granted) << c.home;
    }
}

} // namespace
} // namespace quillmoor
