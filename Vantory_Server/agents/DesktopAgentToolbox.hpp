#pragma once

#include "Vantory_Server/agents/AgentService.hpp"

#include <memory>

namespace quillmoor {

class AgentClipboard;
class X11Desktop;

/// The agent service's toolbox factory for this desktop: the toolbox on the X server's capture, input and
/// apps, AT-SPI for other apps' elements, and the app's clipboard.
AgentService::ToolboxFactory desktopToolboxFactory(std::shared_ptr<X11Desktop> desktop,
                                                   std::shared_ptr<AgentClipboard> clipboard);

/// The agent service's display factory for this desktop: the agents' display made on the X server's displays,
/// arranged by its configurator, kept awake by its power manager.
AgentService::DisplayFactory desktopDisplayFactory(const std::shared_ptr<X11Desktop>& desktop);

} // namespace quillmoor
