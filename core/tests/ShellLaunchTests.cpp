#include "core/terminal/ShellLaunch.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillmoor {
namespace {

ShellLaunch::Context context() {
    ShellLaunch::Context c;
    c.user = ShellLaunch::UserEntry{"ada", "/home/ada", "/usr/bin/fish"};
    c.fallbackHome = "/fallback";
    c.fallbackUserName = "nobody-known";
    return c;
}

std::vector<std::string> environmentWith(const std::string& home, const std::string& user,
                                         const std::string& shell, const std::string& lang) {
    return {"HOME=" + home,      "USER=" + user,          "LOGNAME=" + user,          "SHELL=" + shell,
            "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TERM=xterm-256color", "COLORTERM=truecolor",
            "TERM_PROGRAM=Vantory", "LANG=" + lang};
}

TEST(ShellLaunchTest, UsesThePasswordEntryAndAFreshEnvironment) {
    auto launch = ShellLaunch::plan(std::nullopt, context());
    EXPECT_EQ(launch.path, "/usr/bin/fish");
    EXPECT_EQ(launch.program, "fish");
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"-fish"});
    EXPECT_EQ(launch.directory, "/home/ada");
    EXPECT_EQ(launch.environment, environmentWith("/home/ada", "ada", "/usr/bin/fish", "en_US.UTF-8"));
}

TEST(ShellLaunchTest, ChoosesTheShell) {
    struct Case {
        const char* name;
        std::optional<std::string> shellPath;
        std::string entryShell;
        bool hasEntry;
        bool defaultInstalled;
        std::string path;
        std::string argument;
    };
    const Case cases[] = {
        {"shell path wins over the entry", "/opt/bin/mysh", "/usr/bin/fish", true, true, "/opt/bin/mysh", "-mysh"},
        {"empty entry shell takes the default", std::nullopt, "", true, true, "/bin/zsh", "-zsh"},
        {"default not installed falls back", std::nullopt, "", true, false, "/bin/sh", "-sh"},
        {"no entry takes the default", std::nullopt, "", false, true, "/bin/zsh", "-zsh"},
        {"no entry, shell path given", "/bin/bash", "", false, false, "/bin/bash", "-bash"},
    };
    for (const auto& c : cases) {
        auto ctx = context();
        ctx.defaultShellInstalled = c.defaultInstalled;
        if (c.hasEntry) {
            ctx.user->shell = c.entryShell;
        } else {
            ctx.user.reset();
        }
        auto launch = ShellLaunch::plan(c.shellPath, ctx);
        EXPECT_EQ(launch.path, c.path) << c.name;
        EXPECT_EQ(launch.arguments, std::vector<std::string>{c.argument}) << c.name;
        EXPECT_EQ(launch.environment[3], "SHELL=" + c.path) << c.name;
    }
}

TEST(ShellLaunchTest, WithoutAnEntryUsesTheFallbackHomeAndName) {
    auto ctx = context();
    ctx.user.reset();
    auto launch = ShellLaunch::plan(std::nullopt, ctx);
    EXPECT_EQ(launch.directory, "/fallback");
    EXPECT_EQ(launch.environment, environmentWith("/fallback", "nobody-known", "/bin/zsh", "en_US.UTF-8"));
}

TEST(ShellLaunchTest, PassesOnLangAndTmpdir) {
    struct Case {
        const char* name;
        std::optional<std::string> lang;
        std::optional<std::string> tmpdir;
        bool defaultLocaleInstalled;
        std::string expectedLang;
    };
    const Case cases[] = {
        {"server's own LANG", "de_DE.UTF-8", std::nullopt, true, "de_DE.UTF-8"},
        {"default LANG", std::nullopt, std::nullopt, true, "en_US.UTF-8"},
        {"default locale missing", std::nullopt, "/var/tmp/x", false, "C.UTF-8"},
        {"server's LANG even when the default is missing", "fr_FR.UTF-8", "/tmp/y", false, "fr_FR.UTF-8"},
    };
    for (const auto& c : cases) {
        auto ctx = context();
        ctx.serverLang = c.lang;
        ctx.serverTmpdir = c.tmpdir;
        ctx.defaultLocaleInstalled = c.defaultLocaleInstalled;
        auto launch = ShellLaunch::plan(std::nullopt, ctx);
        auto expected = environmentWith("/home/ada", "ada", "/usr/bin/fish", c.expectedLang);
        if (c.tmpdir) expected.push_back("TMPDIR=" + *c.tmpdir);
        EXPECT_EQ(launch.environment, expected) << c.name;
    }
}

TEST(ShellLaunchTest, CurrentContextReadsThisProcess) {
    setenv("TMPDIR", "/tmp/launch-test", 1);
    auto ctx = ShellLaunch::Context::current();
    unsetenv("TMPDIR");
    ASSERT_TRUE(ctx.user.has_value());
    EXPECT_FALSE(ctx.user->name.empty());
    EXPECT_EQ(ctx.serverTmpdir, "/tmp/launch-test");
    EXPECT_EQ(ctx.defaultShellInstalled, access("/bin/zsh", X_OK) == 0);
}

} // namespace
} // namespace quillmoor
