#include "platform/network/ComputerName.hpp"

#include "platform/network/SystemBus.hpp"

#include <climits>
#include <fstream>
#include <unistd.h>

namespace quillmoor {

namespace {

/// The value of one shell-style assignment: quotes removed, backslash escapes resolved.
std::string unquoted(const std::string& value) {
    std::string text;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else text += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            text += value[++i];
        } else if (c == '"' || (c == '\'' && !quote)) {
            quote = quote == c ? 0 : c;
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> ComputerName::fromHostnameService() {
    const auto bus = SystemBus::open();
    if (!bus) return std::nullopt;
    return nonEmpty(bus->stringProperty("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                        "org.freedesktop.hostname1", "PrettyHostname"));
}

std::optional<std::string> ComputerName::fromMachineInfo(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::optional<std::string> found;
    const std::string key = "PRETTY_HOSTNAME=";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) found = unquoted(line.substr(key.size()));
    }
    return nonEmpty(found);
}

std::optional<std::string> ComputerName::current(const std::filesystem::path& machineInfo) {
    if (auto name = fromHostnameService()) return name;
    return local(machineInfo);
}

std::optional<std::string> ComputerName::local(const std::filesystem::path& machineInfo) {
    if (auto name = fromMachineInfo(machineInfo)) return name;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    return nonEmpty(std::string(host));
}

} // namespace quillmoor
