#include "core/files/FilePlaces.hpp"

#include "core/files/FileEntries.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillmoor::FilePlaces {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string userDirsPath(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = config && *config == '/' ? config : home + "/.config";
    return folder + "/user-dirs.dirs";
}

// mountinfo escapes blanks and a few other bytes as a backslash and three octal digits.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isUserVolume(const std::string& mountPoint) {
    for (const char* prefix : {"/media/", "/run/media/", "/mnt/"})
        if (mountPoint.rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace

std::string userFolder(const std::string& home, const std::string& userDirsText, const std::string& key,
                       const std::string& fallback) {
    std::istringstream lines(userDirsText);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=\"", 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        if (value.rfind("$HOME", 0) == 0) return home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return home + "/" + fallback;
}

std::vector<std::string> volumeMountPoints(const std::string& mountInfoText) {
    std::vector<std::string> points;
    std::istringstream lines(mountInfoText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        mountPoint = unescapeMountPath(mountPoint);
        if (isUserVolume(mountPoint)) points.push_back(mountPoint);
    }
    return points;
}

std::vector<FileLocation> locations(const std::string& home) {
    std::vector<FileLocation> places{{FileEntries::lastComponent(home), home, FileLocation::Kind::home}};
    const std::string userDirs = readText(userDirsPath(home));
    const struct {
        const char* name;
        const char* key;
        FileLocation::Kind kind;
    } folders[] = {{"Desktop", "XDG_DESKTOP_DIR", FileLocation::Kind::desktop},
                   {"Documents", "XDG_DOCUMENTS_DIR", FileLocation::Kind::documents},
                   {"Downloads", "XDG_DOWNLOAD_DIR", FileLocation::Kind::downloads}};
    for (const auto& folder : folders) {
        const std::string path = userFolder(home, userDirs, folder.key, folder.name);
        // XDG points a folder the user removed at home itself; that is not a place of its own.
        if (path != home && FileEntries::exists(path)) places.push_back({folder.name, path, folder.kind});
    }
    if (FileEntries::exists("/Applications"))
        places.push_back({"Applications", "/Applications", FileLocation::Kind::applications});
    const std::string cloud = home + "/Library/Mobile Documents/com~apple~CloudDocs";
    if (FileEntries::exists(cloud)) places.push_back({"iCloud Drive", cloud, FileLocation::Kind::iCloud});
    for (const auto& mountPoint : volumeMountPoints(readText("/proc/self/mountinfo")))
        places.push_back({FileEntries::lastComponent(mountPoint), mountPoint, FileLocation::Kind::volume});
    return places;
}

} // namespace quillmoor::FilePlaces
