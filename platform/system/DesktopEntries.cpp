#include "platform/system/DesktopEntries.hpp"

#include "platform/system/DetachedProcess.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace quillmoor::DesktopEntries {

namespace {

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

} // namespace

std::vector<std::string> folders() {
    const std::string home = environmentOr("HOME", "/");
    std::vector<std::string> found{environmentOr("XDG_DATA_HOME", home + "/.local/share") + "/applications"};
    const std::string dirs = environmentOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        if (end > start) found.push_back(dirs.substr(start, end - start) + "/applications");
        start = end + 1;
    }
    return found;
}

std::optional<DesktopEntry> read(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    entry.fileName = std::filesystem::path(path).filename().string();
    entry.id = entry.fileName.substr(0, entry.fileName.size() - std::string(".desktop").size());
    bool inMainGroup = false, isApplication = false, hidden = false;
    for (std::string line; std::getline(file, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "Type") isApplication = value == "Application";
        if (key == "Name") entry.name = value;
        if (key == "Exec") entry.exec = value;
        if (key == "StartupWMClass") entry.startupWMClass = value;
        if (key == "NoDisplay") entry.noDisplay = value == "true";
        if (key == "Hidden") hidden = value == "true";
    }
    if (!isApplication || hidden || entry.exec.empty()) return std::nullopt;
    return entry;
}

std::vector<DesktopEntry> all() {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : folders()) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto path = it->path();
            if (path.extension() != ".desktop") continue;
            auto entry = read(path.string());
            if (!entry || !seen.insert(entry->id).second) continue;
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::vector<std::string> commandLine(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inQuotes = false, started = false, dropped = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            inQuotes = started = true;
        } else if (c == ' ' || c == '\t') {
            if (started && !(dropped && current.empty())) arguments.push_back(current);
            current.clear();
            started = dropped = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                current += '%';
            } else {
                dropped = true;
            }
            started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (inQuotes) return {};
    if (started && !(dropped && current.empty())) arguments.push_back(current);
    return arguments;
}

std::int64_t launch(const DesktopEntry& entry) {
    const auto arguments = commandLine(entry.exec);
    if (arguments.empty()) throw std::runtime_error("the desktop entry has no command to run");
    return DetachedProcess::spawn(arguments);
}

} // namespace quillmoor::DesktopEntries
