#include "Vantory_Server/app/PrimaryInstance.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace quillmoor {
namespace {

const std::string program = "/opt/vantory/vantory-server";
constexpr uid_t user = 1000;

// One process of a process list laid out as /proc lays it out: what the hand-off reads of it.
struct FakeProcess {
    pid_t pid;
    uid_t uid = user;
    std::string executable = program;
    std::string state = "S";
    std::optional<std::uint64_t> startTime = 500;
};

class ProcessList {
public:
    ProcessList() {
        char pattern[] = "/tmp/qproc.XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    ~ProcessList() { std::filesystem::remove_all(root_); }

    void add(const FakeProcess& process) {
        const auto folder = root_ / std::to_string(process.pid);
        std::filesystem::create_directories(folder);
        // The command name holds what trips a naive reader: spaces and a closing parenthesis.
        std::ofstream stat(folder / "stat");
        stat << process.pid << " (vantory) server) " << process.state;
        for (int field = 4; field <= 21; ++field) stat << " 0";
        if (process.startTime) stat << " " << *process.startTime << " 0 0";
        stat << "\n";
        std::ofstream(folder / "status") << "Name:\tvantory-server\nUid:\t" << process.uid << "\t" << process.uid
                                         << "\t0\t0\n";
        std::filesystem::create_symlink(process.executable, folder / "exe");
    }

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

PrimaryInstance::Process self(std::optional<std::uint64_t> startTime = 500, pid_t pid = 200) {
    return {pid, user, program, startTime};
}

struct Case {
    const char* name;
    FakeProcess other;
    PrimaryInstance::Process self;
    bool serves;
};

TEST(PrimaryInstance, FindsTheEarlierCopyOfTheSameUsersProgram) {
    const Case cases[] = {
        {"started earlier", {100, user, program, "S", 400}, self(), true},
        {"started later", {300, user, program, "S", 600}, self(), false},
        {"same tick, lower pid", {100, user, program, "S", 500}, self(), true},
        {"same tick, higher pid", {300, user, program, "S", 500}, self(), false},
        {"another user's copy", {100, user + 1, program, "S", 400}, self(), false},
        {"another program", {100, user, "/usr/bin/other", "S", 400}, self(), false},
        {"a copy that has ended", {100, user, program, "Z", 400}, self(), false},
        {"replaced on disk while running", {100, user, program + " (deleted)", "S", 400}, self(), true},
        {"its start time unknown", {300, user, program, "R", std::nullopt}, self(), true},
        {"ours unknown", {300, user, program, "S", 900}, self(std::nullopt), true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProcessList list;
        list.add(testCase.other);
        const auto found = PrimaryInstance::find(list.root(), testCase.self);
        if (testCase.serves) {
            EXPECT_EQ(found, testCase.other.pid);
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

TEST(PrimaryInstance, NeverPicksItselfAndSkipsWhatIsNotAProcess) {
    ProcessList list;
    list.add({200});
    std::filesystem::create_directories(list.root() / "self");
    std::filesystem::create_directories(list.root() / "12abc");
    std::ofstream(list.root() / "uptime") << "1.0 1.0\n";
    EXPECT_EQ(PrimaryInstance::find(list.root(), self()), std::nullopt);

    list.add({150, user, program, "S", 450});
    EXPECT_EQ(PrimaryInstance::find(list.root(), self()), 150);
}

// A copy the reopen notification cannot reach (on another session bus) is not the one to hand over to.
TEST(PrimaryInstance, OnlyACopyTheHandOffReachesServes) {
    ProcessList list;
    list.add({100, user, program, "S", 400});
    list.add({150, user, program, "S", 450});
    auto onBus = [](std::set<pid_t> pids) { return [pids](pid_t pid) { return pids.count(pid) > 0; }; };
    EXPECT_EQ(PrimaryInstance::find(list.root(), self(), onBus({})), std::nullopt);
    EXPECT_EQ(PrimaryInstance::find(list.root(), self(), onBus({150})), 150);
    EXPECT_EQ(PrimaryInstance::find(list.root(), self(), onBus({200})), std::nullopt) << "never itself";
}

TEST(PrimaryInstance, ReadsRealProcessesAndDefersToTheParentCopy) {
    const auto parent = PrimaryInstance::read("/proc", ::getpid());
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->uid, ::getuid());
    EXPECT_EQ(parent->executable, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(parent->startTime);

    // A child of this test runs the same program and started later: from its side a primary copy exists (this
    // process, or an earlier test of the same binary), and it is never the child itself.
    const pid_t child = ::fork();
    if (child == 0) {
        const auto found = PrimaryInstance::find();
        ::_exit(found && *found != ::getpid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto ours = PrimaryInstance::find("/proc", *parent);
    EXPECT_NE(ours, child);
}

} // namespace
} // namespace quillmoor
