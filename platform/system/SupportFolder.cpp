#include "platform/system/SupportFolder.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillmoor::SupportFolder {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative variable is ignored, as the XDG rules ask.
fs::path absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

} // namespace

fs::path home() {
    if (auto fromEnvironment = absoluteVariable("HOME"); !fromEnvironment.empty()) return fromEnvironment;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

fs::path dataHome() {
    fs::path data = absoluteVariable("XDG_DATA_HOME");
    return data.empty() ? home() / ".local" / "share" : data;
}

fs::path path() { return dataHome() / "Quillmoor"; }

void create(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    if (fs::is_directory(folder, error)) return;
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) create(parent);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("could not create the folder", folder, std::error_code(errno, std::generic_category()));
    if (!fs::is_directory(folder, error))
        throw fs::filesystem_error("not a folder", folder, std::make_error_code(std::errc::not_a_directory));
}

} // namespace quillmoor::SupportFolder
