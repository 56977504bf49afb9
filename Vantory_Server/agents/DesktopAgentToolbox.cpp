#include "Vantory_Server/agents/DesktopAgentToolbox.hpp"

#include "Vantory_Server/agents/AgentDisplay.hpp"

#include "core/agents/DesktopToolbox.hpp"
#include "platform/screen/Desktop.hpp"

namespace quillmoor {

AgentService::ToolboxFactory desktopToolboxFactory(std::shared_ptr<Desktop> desktop,
                                                   std::shared_ptr<AccessibilityAccess> accessibility,
                                                   std::shared_ptr<AgentClipboard> clipboard) {
    return [desktop = std::move(desktop), accessibility = std::move(accessibility),
            clipboard = std::move(clipboard)](AgentToolboxHooks hooks) {
        DesktopToolbox::Environment environment;
        environment.displays = desktop->displayList();
        environment.snapshotter = desktop->snapshotter();
        environment.poster = desktop->eventPoster();
        environment.accessibility = accessibility;
        environment.workspace = desktop->appWorkspace();
        environment.clipboard = clipboard;
        return std::shared_ptr<AgentToolbox>(DesktopToolbox::make(std::move(environment), std::move(hooks)));
    };
}

AgentService::DisplayFactory desktopDisplayFactory(const std::shared_ptr<Desktop>& desktop) {
    AgentDisplay::Environment parts;
    parts.displays = desktop->displayList();
    parts.configurator = desktop->displayConfigurator();
    parts.windows = desktop->windowAccess();
    parts.power = desktop->powerManager();
    parts.virtualDisplays = desktop->virtualDisplayDriver();
    parts.makeArrangementMark = [desktop] { return desktop->makeArrangementMark(); };
    return AgentDisplay::factory(std::move(parts));
}

} // namespace quillmoor
