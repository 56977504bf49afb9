#include "platform/system/ProcessIdentity.hpp"
#include "platform/system/ProcessLiveness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmoor {
namespace {

// A child that sleeps until it is killed; reaped when the test ends.
struct Child {
    Child() : pid(::fork()) {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Child() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

// Outputs, lent keys and noted arrangements are given back when their owner no longer runs: a killed owner that
// nobody has reaped yet is gone as surely as a reaped one.
TEST(ProcessLivenessTest, ARunningProcessRunsAndAnEndedOneDoesNotWhetherReapedOrNot) {
    Child child;
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(ProcessLiveness::runs(child.pid));
    EXPECT_TRUE(ProcessLiveness::runs(::getpid()));
    EXPECT_TRUE(ProcessLiveness::runs(1)) << "another user's process runs too";

    ::kill(child.pid, SIGKILL);
    siginfo_t info{};
    // Waits for the end without reaping it: the child stays a zombie.
    ASSERT_EQ(::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ProcessLiveness::runs(child.pid)) << "a zombie counted as running";

    ::waitpid(child.pid, nullptr, 0);
    EXPECT_FALSE(ProcessLiveness::runs(child.pid));
    EXPECT_FALSE(ProcessLiveness::runs(0));
    EXPECT_FALSE(ProcessLiveness::runs(-1));
}

// Process ids wrap: a mark names its owner by its id and its start, so that another process given the same id
// later is not taken for it.
TEST(ProcessIdentityTest, NamesOneProcessEvenAfterItsIdIsGivenToAnother) {
    std::optional<ProcessIdentity> identity;
    {
        Child child;
        identity = ProcessIdentity::of(child.pid);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->pid, child.pid);
        EXPECT_NE(identity->startTime, 0u);
        EXPECT_TRUE(identity->runs());
        EXPECT_EQ(ProcessIdentity::of(child.pid), identity) << "the start of a process is read the same each time";
    }
    EXPECT_FALSE(identity->runs()) << "the owner ended";

    const ProcessIdentity self = ProcessIdentity::self();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_TRUE(self.runs());
    const ProcessIdentity earlierOwner{self.pid, self.startTime - 1};
    EXPECT_FALSE(earlierOwner.runs()) << "the id now belongs to another process";
    EXPECT_FALSE(earlierOwner.is(self));
    // Marks of older versions name the owner by its id alone.
    const ProcessIdentity byIdAlone{self.pid, 0};
    EXPECT_TRUE(byIdAlone.runs());
    EXPECT_TRUE(byIdAlone.is(self));
    EXPECT_TRUE(self.is(byIdAlone));
    EXPECT_FALSE((ProcessIdentity{0, 0}).runs());
}

} // namespace
} // namespace quillmoor
