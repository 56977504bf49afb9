#pragma once

// Shells for tests that start the host's shells. A login shell runs its user's profile, and what the machine's
// user put there (a tool that waits on a lock, a greeting, a changed prompt) would decide whether such a test
// passes; so the tests' shells get a home folder of the test's own, with no profile in it.

#include "core/terminal/ShellLaunch.hpp"
#include "testing/TestFolder.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace quillmoor::testing {

class TestShell {
public:
    /// `shell` started as a login shell, its home the test's folder.
    explicit TestShell(std::string shell = "/bin/sh") : shell_(std::move(shell)) {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(path().parent_path());
        std::ofstream(path()) << "#!/bin/sh\n"
                              << "HOME='" << home().string() << "'\n"
                              << "export HOME\n"
                              << "cd \"$HOME\" || exit 127\n"
                              << "exec " << shell_ << " -l\n";
        std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
    }

    /// The home folder: empty, so no profile of the user's runs.
    std::filesystem::path home() const { return folder_.path() / "home"; }
    /// What a terminal service runs in place of the user's shell (its shell path): a script named as the shell,
    /// so that the service reports that shell's name, which starts it in the test's home.
    std::filesystem::path path() const { return folder_.path() / "bin" / std::filesystem::path(shell_).filename(); }
    /// This process's launch facts with the test's home in place of the user's, for shells a test starts itself.
    ShellLaunch::Context context() const {
        ShellLaunch::Context context = ShellLaunch::Context::current();
        if (context.user) context.user->home = home().string();
        context.fallbackHome = home().string();
        return context;
    }

private:
    std::string shell_;
    TempFolder folder_;
};

} // namespace quillmoor::testing
