#pragma once

#include <optional>
#include <string>

namespace quillmoor {

/// The system clipboard's plain text, as the agents' toolbox reads and writes it. The app fills it with the
/// clipboard of its user-interface toolkit; implementations do their work on whatever thread the toolkit
/// wants and return when it is done.
class AgentClipboard {
public:
    virtual ~AgentClipboard() = default;
    /// None when the clipboard holds no text.
    virtual std::optional<std::string> text() = 0;
    /// Replaces whatever the clipboard holds.
    virtual void setText(const std::string& text) = 0;
};

} // namespace quillmoor
