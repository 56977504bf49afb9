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

} // namespace quillmoor
