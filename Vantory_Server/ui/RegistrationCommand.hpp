#pragma once

#include <filesystem>
#include <string>

namespace quillmoor {

/// The command line that registers the agents' bridge with an agent host, carrying the agent's token: the
/// bridge is the quillmoor-mcp beside the server's own executable in `programFolder`. Its path is written in
/// double quotes; a path holding a character that a shell still reads inside them (a quote, "$", "`", "\\" or
/// "!") is written in single quotes instead, so that the command runs as pasted whatever the folder is called.
std::string registrationCommand(const std::string& token, const std::filesystem::path& programFolder);

/// `text` as one word of a POSIX shell command line, quoted as described above.
std::string shellQuoted(const std::string& text);

} // namespace quillmoor
