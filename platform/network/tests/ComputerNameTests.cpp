#include "platform/network/ComputerName.hpp"
#include "testing/bus/FakeNetworkServices.hpp"
#include "testing/bus/PrivateBus.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace quillmoor {
namespace {

using testing::FakeHostnameService;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeText;

TEST(ComputerName, MachineInfoPrettyNameInEveryQuoting) {
    const struct {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"PRETTY_HOSTNAME=Desk\n", "Desk"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna’s Laptop\"\nLOCATION=home\n", "Anna’s Laptop"},
        {"PRETTY_HOSTNAME='Bob \"B\" Box'\n", "Bob \"B\" Box"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\o/\"\n", "Say \"hi\" \\o/"},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"# PRETTY_HOSTNAME=Commented\nCHASSIS=desktop\n", std::nullopt},
    };
    TempFolder folder;
    const auto file = folder.path() / "machine-info";
    for (const auto& c : cases) {
        writeText(file, c.text);
        EXPECT_EQ(ComputerName::fromMachineInfo(file), c.expected) << c.text;
    }
    EXPECT_EQ(ComputerName::fromMachineInfo(folder.path() / "missing"), std::nullopt);
}

TEST(ComputerName, TheHostnameServiceComesFirstThenTheFileThenTheHostName) {
    TempFolder folder;
    const auto file = folder.path() / "machine-info";
    writeText(file, "PRETTY_HOSTNAME=\"From File\"\n");
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

    PrivateBus bus;
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    EXPECT_EQ(ComputerName::current(file), "From File") << "no hostname service runs";
    EXPECT_EQ(ComputerName::current(folder.path() / "missing"), std::string(host));
    {
        FakeHostnameService service(bus.address(), "Anna’s Mac");
        EXPECT_EQ(ComputerName::fromHostnameService(), "Anna’s Mac");
        EXPECT_EQ(ComputerName::current(file), "Anna’s Mac");
    }
    FakeHostnameService unnamed(bus.address(), "");
    EXPECT_EQ(ComputerName::current(file), "From File");
}

} // namespace
} // namespace quillmoor
