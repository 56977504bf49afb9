// The desktop's URL opener gets the URL as one argument, with no shell that could read anything in it.

#include "platform/system/XdgUrlOpener.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmoor {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

/// The text of `file` once its writer has finished it (it ends with "end\n"); waits far longer than needed.
std::string finishedText(const std::filesystem::path& file) {
    for (int i = 0; i < 6000; ++i) {
        const std::string text = testing::fileText(file);
        if (text.ends_with("end\n")) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::fileText(file);
}

TEST(XdgUrlOpener, HandsTheUrlOverAsOneArgumentWithoutAShell) {
    TempFolder folder;
    const auto record = folder.path() / "arguments";
    testing::writeText(folder.path() / "xdg-open",
                       "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo end; } > '" +
                           record.string() + "'\n");
    std::filesystem::permissions(folder.path() / "xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", folder.path().string() + ":/usr/bin:/bin");

    const std::string url = "file:///opt/v%20s/help.html#Privacy_AllFiles; touch $(id) `x` | y";
    EXPECT_TRUE(XdgUrlOpener().open(url));
    EXPECT_EQ(finishedText(record), "1\n[" + url + "]\nend\n");
}

TEST(XdgUrlOpener, RefusesWhatWouldReadAsAnOptionAndReportsAMissingOpener) {
    TempFolder folder;
    ScopedEnv path("PATH", folder.path().string());
    EXPECT_FALSE(XdgUrlOpener().open("https://example.org/")) << "no xdg-open on PATH";
    EXPECT_FALSE(XdgUrlOpener().open("--manual"));
    EXPECT_FALSE(XdgUrlOpener().open(""));
}

} // namespace
} // namespace quillmoor
