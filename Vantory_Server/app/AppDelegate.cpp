#include "Vantory_Server/app/AppDelegate.hpp"

#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "Vantory_Server/app/MenuBarIcon.hpp"
#include "Vantory_Server/app/PrimaryInstance.hpp"
#include "Vantory_Server/app/QtAgentClipboard.hpp"
#include "Vantory_Server/app/ReopenChannel.hpp"
#include "Vantory_Server/app/SessionBusPresence.hpp"
#include "Vantory_Server/app/StandardErrorLog.hpp"
#include "Vantory_Server/app/WindowScenes.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/HostPermissions.hpp"
#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "Vantory_Server/ui/MenuBarView.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "platform/clipboard_qt/X11Pasteboard.hpp"
#include "platform/system/SupportFolder.hpp"
#include "platform/system/UserDefaults.hpp"
#include "platform/system/XdgUrlOpener.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11DesktopAccessCheck.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

namespace quillmoor {

namespace {

HostModel::Environment modelEnvironment(const std::shared_ptr<X11Desktop>& desktop,
                                        const std::shared_ptr<X11Pasteboard>& pasteboard,
                                        const std::shared_ptr<HostPermissions>& permissions) {
    HostModel::Environment environment;
    environment.isGranted = [permissions](Permission permission) { return permissions->isGranted(permission); };
    environment.agents.makeToolbox =
        desktopToolboxFactory(desktop, AtspiAccessibility::open(), std::make_shared<QtAgentClipboard>());
    environment.agents.makeDisplay = desktopDisplayFactory(desktop);
    // Every engine shares the one X11 clipboard with its devices.
    environment.makeEngine = [desktop, pasteboard](const HostConfiguration& configuration,
                                                   std::shared_ptr<AgentDisplayControl> agentDisplay) {
        auto engineEnvironment = HostEngineEnvironment::standard(QtMainExecutor::make());
        engineEnvironment.clipboard = pasteboard;
        engineEnvironment.agentDisplay = std::move(agentDisplay);
        return HostEngine::make(configuration, desktop, std::move(engineEnvironment));
    };
    // X11 has no application activation as such: the application counts as active when one of its windows
    // gets the focus.
    environment.observeActivation = [](std::function<void()> activated) {
        return QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                                [activated](Qt::ApplicationState state) {
                                    if (state == Qt::ApplicationActive) activated();
                                });
    };
    return environment;
}

PermissionRequests permissionRequests(const std::shared_ptr<HostPermissions>& permissions) {
    return {
        .request = [permissions](Permission permission) { permissions->requestPermission(permission); },
        .askedBefore =
            [](Permission permission) {
                return UserDefaults::standard().boolean(permissionRequestedKey(permission)).value_or(false);
            },
    };
}

void quit() { QCoreApplication::quit(); }

// The screen may have changed as the program started: the person learns why.
void logStartRepairs(HostModel& model, const X11Desktop::Repairs& repairs) {
    for (int i = 0; i < repairs.arrangements; ++i)
        model.appendLog("put back the display arrangement a stopped Vantory Server left");
    for (int i = 0; i < repairs.displays; ++i) model.appendLog("switched off a virtual display a stopped helper left");
}

} // namespace

bool AppDelegate::handOffToRunningCopy(SessionBusPresence* bus) {
    if (std::getenv("QUILLMOOR_SNAPSHOT") != nullptr) return false;
    // The bus is asked who is on it only when a copy runs at all, which is rare.
    std::optional<std::set<pid_t>> onBus;
    const auto primary = PrimaryInstance::find([&](pid_t pid) {
        if (!bus) return true;
        if (!onBus) onBus = bus->processes();
        return onBus->count(pid) > 0;
    });
    if (!primary) return false;
    // The running copy brings itself forward when the notification reaches it; X11 lets no program raise
    // another's window directly. Without a bus nothing reaches it, and its window stays as it is.
    if (bus && bus->postReopen())
        std::fprintf(stderr, "Vantory Server is already running (process %d); showing its window\n", int(*primary));
    else
        std::fprintf(stderr,
                     "Vantory Server is already running (process %d); no session bus reaches it here, so its window "
                     "is not shown\n",
                     int(*primary));
    return true;
}

AppDelegate::AppDelegate()
    : desktop_(X11Desktop::open()),
      pasteboard_(std::make_shared<X11Pasteboard>(QGuiApplication::clipboard())),
      permissions_(std::make_shared<HostPermissions>(UserDefaults::standard(),
                                                     std::make_shared<X11DesktopAccessCheck>(),
                                                     std::make_shared<XdgUrlOpener>(),
                                                     HostPermissions::standardHelpPage(), SupportFolder::home())),
      model_(std::make_unique<HostModel>(modelEnvironment(desktop_, pasteboard_, permissions_))),
      standardErrorLog_(std::make_unique<StandardErrorLog>(*model_)),
      scenes_(std::make_unique<WindowScenes>(*model_, permissionRequests(permissions_), quit)),
      panel_(std::make_unique<MenuBarView>(*model_, MenuBarView::Actions{
                                                        .openMainWindow = [this] { scenes_->openMainWindow(); },
                                                        .openSettings = [this] { scenes_->openSettings(panel_.get()); },
                                                        .quit = quit,
                                                    })),
      menuBarIcon_(std::make_unique<MenuBarIcon>()) {
    logStartRepairs(*model_, desktop_->repairedAtOpen());
    menuBarIcon_->setPanel(panel_.get());
    // A desktop without a tray would leave the program without anything to click: the main window stands in.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) scenes_->openMainWindow();
    reopen_ = std::make_unique<ReopenChannel>([this] { scenes_->openMainWindow(); });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillTerminate() {
    model_->prepareToQuit();
}

} // namespace quillmoor
