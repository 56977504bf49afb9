#include "core/terminal/ShellLaunch.hpp"

#include <clocale>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quillmoor {
namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<ShellLaunch::UserEntry> currentUserEntry() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) return std::nullopt;
    return ShellLaunch::UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : "",
                                  found->pw_shell ? found->pw_shell : ""};
}

bool localeInstalled(const char* name) {
    locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (!locale) return false;
    freelocale(locale);
    return true;
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

ShellLaunch::Context ShellLaunch::Context::current() {
    Context context;
    context.user = currentUserEntry();
    context.fallbackHome = environmentValue("HOME").value_or("/");
    context.fallbackUserName =
        environmentValue("USER").value_or(environmentValue("LOGNAME").value_or(std::to_string(getuid())));
    context.serverLang = environmentValue("LANG");
    context.serverTmpdir = environmentValue("TMPDIR");
    context.defaultShellInstalled = access(defaultShell, X_OK) == 0;
    context.defaultLocaleInstalled = localeInstalled(defaultLang);
    return context;
}

ShellLaunch ShellLaunch::plan(const std::optional<std::string>& shellPath, const Context& context) {
    const std::string defaultChoice = context.defaultShellInstalled ? defaultShell : fallbackShell;
    ShellLaunch launch;
    std::string user;
    if (context.user) {
        launch.directory = context.user->home;
        user = context.user->name;
        launch.path = shellPath.value_or(context.user->shell.empty() ? defaultChoice : context.user->shell);
    } else {
        launch.directory = context.fallbackHome;
        user = context.fallbackUserName;
        launch.path = shellPath.value_or(defaultChoice);
    }
    launch.program = lastPathComponent(launch.path);
    launch.arguments = {"-" + launch.program};
    launch.environment = {
        "HOME=" + launch.directory,
        "USER=" + user,
        "LOGNAME=" + user,
        "SHELL=" + launch.path,
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "TERM=xterm-256color",
        "COLORTERM=truecolor",
        "TERM_PROGRAM=Vantory",
        "LANG=" + context.serverLang.value_or(context.defaultLocaleInstalled ? defaultLang : fallbackLang),
    };
    if (context.serverTmpdir) launch.environment.push_back("TMPDIR=" + *context.serverTmpdir);
    return launch;
}

} // namespace quillmoor
