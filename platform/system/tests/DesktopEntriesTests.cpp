// Desktop entries: the Exec line becomes an argument list without a shell, folders are searched in XDG order
// with earlier ids hiding later ones, and a launched entry really runs.

#include "platform/runtime/HeapTrimmer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "platform/system/DesktopEntries.hpp"
#include "testing/Eventually.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <thread>

namespace quillmoor {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

TEST(DesktopEntries, ExecLinesBecomeArgumentsWithoutAShell) {
    const struct {
        std::string exec;
        std::vector<std::string> want;
    } cases[] = {
        {"gedit %U", {"gedit"}},
        {"/usr/bin/app --new-window %f", {"/usr/bin/app", "--new-window"}},
        {R"(sh -c "echo \"hi\"; rm -rf x")", {"sh", "-c", R"(echo "hi"; rm -rf x)"}},
        {"app --rate=100%% $(whoami) `id`", {"app", "--rate=100%", "$(whoami)", "`id`"}},
        {"app --name=%c", {"app", "--name="}},
        {"  spaced   out  ", {"spaced", "out"}},
        {R"(app "unterminated)", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntries::commandLine(c.exec), c.want) << c.exec;
}

TEST(DesktopEntries, FoldersAreSearchedInOrderAndEarlierIdsWin) {
    TempFolder home, system;
    std::filesystem::create_directories(home.path() / "applications");
    std::filesystem::create_directories(system.path() / "applications");
    std::ofstream(home.path() / "applications" / "editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=My Editor\nExec=editor\n";
    std::ofstream(system.path() / "applications" / "editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=System Editor\nExec=editor\n";
    std::ofstream(system.path() / "applications" / "hidden.desktop")
        << "[Desktop Entry]\nType=Application\nName=Hidden\nExec=x\nHidden=true\n";
    std::ofstream(system.path() / "applications" / "link.desktop") << "[Desktop Entry]\nType=Link\nName=L\nURL=x\n";
    std::ofstream(system.path() / "applications" / "calc.desktop")
        << "[Desktop Entry]\nName=Calculator\nType=Application\nExec=calc\nStartupWMClass=Calc\n"
           "[Desktop Action New]\nName=Other\nExec=other\n";
    ScopedEnv dataHome("XDG_DATA_HOME", home.path().string());
    ScopedEnv dataDirs("XDG_DATA_DIRS", system.path().string() + ":" + (system.path() / "missing").string());

    EXPECT_EQ(DesktopEntries::folders(),
              (std::vector<std::string>{(home.path() / "applications").string(),
                                        (system.path() / "applications").string(),
                                        (system.path() / "missing" / "applications").string()}));
    const auto entries = DesktopEntries::all();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "My Editor");
    EXPECT_EQ(entries[1].id, "calc");
    EXPECT_EQ(entries[1].name, "Calculator") << "a later group's keys do not count";
    EXPECT_EQ(entries[1].exec, "calc");
    EXPECT_EQ(entries[1].startupWMClass, "Calc");
}

TEST(DesktopEntries, ALaunchedEntryRunsItsProgramAndAMissingProgramFails) {
    TempFolder folder;
    const auto marker = folder.path() / "ran";
    DesktopEntry entry;
    entry.exec = "touch \"" + marker.string() + "\" %F";
    EXPECT_GT(DesktopEntries::launch(entry), 0);
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); })) << "the program never ran";

    entry.exec = "/nonexistent/program";
    EXPECT_THROW(DesktopEntries::launch(entry), std::runtime_error);
}

// The host keeps huge pages off for its own memory while it serves; the apps it starts keep the system's choice.
TEST(DesktopEntries, ALaunchedProgramKeepsTheHugePagesTheHostTurnedOffForItself) {
    TempFolder folder;
    const auto written = folder.path() / "status";
    const auto marker = folder.path() / "done";
    const auto trimmer =
        HeapTrimmer::start(std::make_shared<ManualClock>(), WorkerPool::shared(), std::chrono::minutes(1));
    DesktopEntry entry;
    entry.exec = "sh -c \"grep THP_enabled /proc/self/status >'" + written.string() + "'; touch '" +
                 marker.string() + "'\"";
    EXPECT_GT(DesktopEntries::launch(entry), 0);
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); })) << "the program never ran";
    const int host = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    trimmer->stop();
    ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    std::stringstream launched;
    launched << std::ifstream(written).rdbuf();
    EXPECT_EQ(launched.str(), "THP_enabled:\t1\n") << "the launched program's";
    EXPECT_EQ(host, 1) << "the host keeps them off";
}

// The host ignores a broken pipe for itself (its standard error may be a pipe whose reader has gone); a program
// it starts gets the signals at their defaults and none blocked.
TEST(DesktopEntries, ALaunchedProgramStartsWithTheSignalsAtTheirDefaults) {
    TempFolder folder;
    const auto written = folder.path() / "status";
    const auto marker = folder.path() / "done";
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    DesktopEntry entry;
    entry.exec = "sh -c \"grep -E '^Sig(Ign|Blk)' /proc/self/status >'" + written.string() + "'; touch '" +
                 marker.string() + "'\"";
    const auto launched = DesktopEntries::launch(entry);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_GT(launched, 0);
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); })) << "the program never ran";

    std::ifstream status(written);
    for (std::string line; std::getline(status, line);) {
        const unsigned long long mask = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
        EXPECT_EQ(mask & (1ull << (SIGTERM - 1)), 0u) << line;
    }
}

} // namespace
} // namespace quillmoor
