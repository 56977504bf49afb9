#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// What a device's shell is started with: the user's login shell, in the home folder, with a small
/// environment made afresh so that nothing else of the server's environment reaches it.
struct ShellLaunch {
    /// The current user's password-database entry.
    struct UserEntry {
        std::string name;
        std::string home;
        std::string shell;
    };

    /// The facts of this machine and process that decide the launch.
    struct Context {
        std::optional<UserEntry> user;
        std::string fallbackHome;      // used without a password entry
        std::string fallbackUserName;  // used without a password entry
        std::optional<std::string> serverLang;
        std::optional<std::string> serverTmpdir;
        bool defaultShellInstalled = true;
        bool defaultLocaleInstalled = true;

        /// Read from the password database, the environment and the installed locales.
        static Context current();
    };

    static constexpr const char* defaultShell = "/bin/zsh";
    static constexpr const char* fallbackShell = "/bin/sh";
    static constexpr const char* defaultLang = "en_US.UTF-8";
    static constexpr const char* fallbackLang = "C.UTF-8";

    std::string path;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string directory;

    /// `shellPath`, when given, replaces the entry's shell (still started as a login shell).
    static ShellLaunch plan(const std::optional<std::string>& shellPath, const Context& context);
};

} // namespace quillmoor
