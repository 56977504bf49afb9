#include "Vantory_Server/app/AppDelegate.hpp"

#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"
#include "Vantory_Server/app/MenuBarIcon.hpp"
#include "Vantory_Server/app/PrimaryInstance.hpp"
#include "Vantory_Server/app/QtAgentClipboard.hpp"
#include "Vantory_Server/app/ReopenChannel.hpp"
#include "Vantory_Server/app/StandardErrorLog.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "platform/system/UserDefaults.hpp"
#include "platform/x11/X11Desktop.hpp"

#include <cstdlib>

namespace quillmoor {

namespace {

std::shared_ptr<AgentService> makeAgentService(const std::shared_ptr<X11Desktop>& desktop) {
    const auto& defaults = UserDefaults::standard();
    AgentService::Environment environment;
    environment.makeToolbox =
        desktopToolboxFactory(desktop, AtspiAccessibility::open(), std::make_shared<QtAgentClipboard>());
    environment.makeDisplay = desktopDisplayFactory(desktop);
    auto service = AgentService::make(
        defaults.boolean("agentsEnabled").value_or(false), defaults.boolean("agentsOwnDisplay").value_or(true),
        [] { return UserDefaults::standard().boolean("host.logInput").value_or(false); }, std::move(environment));
    service->onEvent = [](const AgentEvent& event) {
        if (const auto* log = event.as<AgentEvent::Log>()) StandardErrorLog::write(log->text);
    };
    return service;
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
    : desktop_(X11Desktop::open()), agentService_(makeAgentService(desktop_)),
      menuBarIcon_(std::make_unique<MenuBarIcon>()) {
    agentService_->start();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillTerminate() {
    agentService_->listener()->stop();
    agentService_->closeAllSessions();
    if (const auto& display = agentService_->display()) display->giveBack("Vantory Server quitting");
}

} // namespace quillmoor
