#include "Vantory_Server/ui/RegistrationCommand.hpp"

namespace quillmoor {

std::string shellQuoted(const std::string& text) {
    // Inside double quotes a shell still expands "$" and "`", ends at '"', and an interactive one expands "!"
    // from its history; single quotes keep everything but the single quote itself, which is closed, escaped
    // and reopened.
    if (text.find_first_of("\"$`\\!") == std::string::npos) return '"' + text + '"';
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string registrationCommand(const std::string& token, const std::filesystem::path& programFolder) {
    return "claude mcp add quillmoor -e QUILLMOOR_AGENT_TOKEN=" + token + " -- " +
           shellQuoted((programFolder / "quillmoor-mcp").string());
}

} // namespace quillmoor
