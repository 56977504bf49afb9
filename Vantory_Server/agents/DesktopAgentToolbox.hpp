#pragma once

#include "Vantory_Server/agents/AgentService.hpp"

#include <memory>

namespace quillmoor {

class AccessibilityAccess;
class AgentClipboard;
class Desktop;

/// The agent service's toolbox factory for a desktop: the toolbox on the desktop's capture, input and apps,
/// `accessibility` for other apps' elements, and the app's clipboard.
AgentService::ToolboxFactory desktopToolboxFactory(std::shared_ptr<Desktop> desktop,
                                                   std::shared_ptr<AccessibilityAccess> accessibility,
                                                   std::shared_ptr<AgentClipboard> clipboard);

/// The agent service's display factory for a desktop: the agents' display made on the desktop's displays,
/// arranged by its configurator, kept awake by its power manager.
AgentService::DisplayFactory desktopDisplayFactory(const std::shared_ptr<Desktop>& desktop);

} // namespace quillmoor
