#include "platform/system/LoginItem.hpp"

#include "platform/system/AtomicFile.hpp"
#include "platform/system/SupportFolder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace quillmoor {

namespace {

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

/// An Exec argument: always quoted, with the characters reserved inside quotes backslash-escaped and a percent
/// sign doubled so it is not read as a field code. The file's string escaping applies before the quoting, so
/// every backslash of the quoted form is written twice.
std::string quotedArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

/// A desktop-entry value is one line; a line break in a name would start a new key.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

} // namespace

LoginItem::LoginItem(std::string applicationID, std::string name, std::filesystem::path program,
                     std::filesystem::path folder)
    : applicationID_(std::move(applicationID)), name_(std::move(name)), program_(std::move(program)),
      folder_(std::move(folder)) {}

std::filesystem::path LoginItem::standardFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && std::filesystem::path(config).is_absolute()) return std::filesystem::path(config) / "autostart";
    return SupportFolder::home() / ".config" / "autostart";
}

std::filesystem::path LoginItem::file() const { return folder_ / (applicationID_ + ".desktop"); }

bool LoginItem::isEnabled() const {
    std::ifstream in(file());
    if (!in) return false;
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

void LoginItem::setEnabled(bool enabled) {
    if (enabled)
        write();
    else
        remove();
}

void LoginItem::write() {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw LoginItemError("The folder " + folder_.string() + " could not be made: " + error.message());
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + oneLine(name_) +
                             "\nExec=" + quotedArgument(program_.string()) +
                             "\nX-GNOME-Autostart-enabled=true\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!AtomicFile::write(file(), {bytes, text.size()}, 0644))
        throw LoginItemError("The file " + file().string() + " could not be written.");
}

void LoginItem::remove() {
    if (::unlink(file().c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    throw LoginItemError("The file " + file().string() + " could not be removed: " + std::strerror(errno));
}

} // namespace quillmoor
