// Ports chosen from QUILLMOOR_PORTS by the test processes of one run, which start side by side.

#include "testing/EnvironmentRanges.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace quillmoor::testing {
namespace {

// Two processes start together and each asks for a port of the same range before either listens on it: they are
// given different ports, or one of them fails to listen.
TEST(PortsOfARange, ProcessesThatChooseAtOnceAreGivenDifferentPorts) {
    ScopedEnv range("QUILLMOOR_PORTS", "47310-47329");
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds its port, as a test does until it ends, while the parent chooses.
        const std::uint16_t port = choosePort(SOCK_DGRAM);
        const bool told = ::write(toParent[1], &port, sizeof port) == sizeof port;
        char done;
        const bool heard = ::read(toChild[0], &done, 1) == 1;
        ::_exit(told && heard ? 0 : 1);
    }
    std::uint16_t childsPort = 0;
    ASSERT_EQ(::read(toParent[0], &childsPort, sizeof childsPort), ssize_t(sizeof childsPort));
    const std::uint16_t port = choosePort(SOCK_DGRAM);
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(childsPort, 47310);
    EXPECT_LE(childsPort, 47329);
    EXPECT_NE(port, childsPort);
}

} // namespace
} // namespace quillmoor::testing
