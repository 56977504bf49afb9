#include "Vantory_Server/app/AppDelegate.hpp"

#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "Vantory_Server/app/MenuBarIcon.hpp"
#include "Vantory_Server/app/PrimaryInstance.hpp"
#include "Vantory_Server/app/QtAgentClipboard.hpp"
#include "Vantory_Server/app/ReopenChannel.hpp"
#include "Vantory_Server/app/StandardErrorLog.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "Vantory_Server/engine/HostEngineEnvironment.hpp"
#include "Vantory_Server/engine/HostPermissions.hpp"
#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/model/QtMainExecutor.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "platform/system/SupportFolder.hpp"
#include "platform/system/UserDefaults.hpp"
#include "platform/system/XdgUrlOpener.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "platform/x11/X11DesktopAccessCheck.hpp"

#include <QGuiApplication>

#include <cstdlib>

namespace quillmoor {

namespace {

HostModel::Environment modelEnvironment(const std::shared_ptr<X11Desktop>& desktop,
                                        const std::shared_ptr<HostPermissions>& permissions) {
    HostModel::Environment environment;
    environment.isGranted = [permissions](Permission permission) { return permissions->isGranted(permission); };
    environment.agents.makeToolbox =
        desktopToolboxFactory(desktop, AtspiAccessibility::open(), std::make_shared<QtAgentClipboard>());
    environment.agents.makeDisplay = desktopDisplayFactory(desktop);
    environment.makeEngine = [desktop](const HostConfiguration& configuration) {
        return HostEngine::make(configuration, desktop, HostEngineEnvironment::standard(QtMainExecutor::make()));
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

} // namespace

bool AppDelegate::handOffToRunningCopy() {
    if (std::getenv("QUILLMOOR_SNAPSHOT") != nullptr) return false;
    if (!PrimaryInstance::find()) return false;
    // The running copy brings itself forward when the notification reaches it; X11 lets no program raise
    // another's window directly.
    ReopenChannel::post();
    return true;
}

AppDelegate::AppDelegate()
    : desktop_(X11Desktop::open()),
      permissions_(std::make_shared<HostPermissions>(UserDefaults::standard(),
                                                     std::make_shared<X11DesktopAccessCheck>(),
                                                     std::make_shared<XdgUrlOpener>(),
                                                     HostPermissions::standardHelpPage(), SupportFolder::home())),
      model_(std::make_unique<HostModel>(modelEnvironment(desktop_, permissions_))),
      standardErrorLog_(std::make_unique<StandardErrorLog>(*model_)),
      menuBarIcon_(std::make_unique<MenuBarIcon>()) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillTerminate() {
    model_->prepareToQuit();
}

} // namespace quillmoor
