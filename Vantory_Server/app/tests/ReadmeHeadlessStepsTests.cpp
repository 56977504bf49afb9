// The README's headless steps as a person follows them: the built program started by the script scripts/run
// hands it to, on the private headless display that script makes, then each line of the README's block typed
// into a shell in turn. What they print is what the README promises: the link of the QR code, which a device
// pairs with, and the token "Copy" put on the clipboard, which the agents' bridge is welcomed with.

#include "testing/TestDevice.hpp"
#include "testing/UdpSocket.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/bridge/BridgeProcess.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/EnvironmentRanges.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DeviceKeys;
using testing::TestDevice;

const std::filesystem::path sourceFolder = QUILLMOOR_SOURCE_DIR;
const std::filesystem::path builtPrograms = std::filesystem::path(QUILLMOOR_SERVER_PATH).parent_path();
/// The README names the block it keeps exact with this comment above it.
const std::string blockMarker = "<!-- headless-steps";
/// Far above what a line takes, a whole sanitized program answering behind each.
constexpr auto stepLimit = 120s;

/// The lines of the README's block of headless steps: the indented or fenced block after the marker.
std::vector<std::string> headlessSteps() {
    std::ifstream readme(sourceFolder / "README.md");
    std::vector<std::string> steps;
    bool marked = false, fenced = false;
    for (std::string line; std::getline(readme, line);) {
        if (!marked) {
            marked = line.rfind(blockMarker, 0) == 0;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (fenced) break;
            fenced = true;
        } else if (fenced || line.rfind("    ", 0) == 0) {
            steps.push_back(fenced ? line : line.substr(4));
        } else if (!line.empty() || !steps.empty()) {
            break;
        }
    }
    return steps;
}

/// A shell a person types into: each line runs to its end, then its output and exit status are read back.
class Terminal {
public:
    explicit Terminal(const std::filesystem::path& home)
        : shell_("/bin/bash", {{"HOME", home.string()}, {"PATH", searchPath()}}, {"--noprofile", "--norc"}) {
        run("cd '" + home.string() + "' && exec 2>&1");
    }

    struct Ran {
        int status = -1;
        std::string output;
    };

    /// Runs `line`; a status of -1 when it did not end within the limit.
    Ran run(const std::string& line) {
        static const std::string ended = "@@ the line ended with status ";
        shell_.writeInput(line + "\necho \"" + ended + "$?\"\n");
        Ran ran;
        const auto deadline = std::chrono::steady_clock::now() + stepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto next = shell_.readOutputLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!next) break;
            // Output without a newline at its end (xclip's) runs into the status line.
            if (const auto at = next->find(ended); at != std::string::npos) {
                ran.output += next->substr(0, at);
                ran.status = std::stoi(next->substr(at + ended.size()));
                break;
            }
            ran.output += *next + "\n";
        }
        return ran;
    }

    /// Runs `line` again while it fails, as a person does whose screenshot was taken a moment too soon.
    Ran runUntilItSucceeds(const std::string& line) {
        Ran ran;
        EXPECT_TRUE(testing::eventually([&] { return (ran = run(line)).status == 0; }, stepLimit))
            << line << "\nlast said:\n" << ran.output;
        return ran;
    }

private:
    static std::string searchPath() {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }

    testing::BridgeProcess shell_;
};

/// The first line of `output` that begins with `start`; empty when none does.
std::string lineStarting(const std::string& output, const std::string& start) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return {};
}

// The query items of a pairing link; its values here are plain letters and digits.
std::map<std::string, std::string> pairingItems(const std::string& link) {
    std::map<std::string, std::string> items;
    std::istringstream pairs(link.substr(link.find('?') + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
        const auto equals = pair.find('=');
        if (equals != std::string::npos) items[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return items;
}

// A device reads the code and the host key off the link and pairs.
void pairsWith(const std::string& link, std::uint16_t port) {
    ASSERT_EQ(link.rfind("quillmoor://pair?", 0), 0u) << link;
    auto items = pairingItems(link);
    EXPECT_EQ(items["port"], std::to_string(port)) << link;
    ASSERT_TRUE(PairingCode::isWellFormed(items["code"])) << link;
    DeviceKeys keys;
    keys.trust().trust(items["fp"], testing::loopbackHost);
    auto device = TestDevice::connect(port, keys, SessionPurpose::display,
                                      TestDevice::answering(keys, "Test Phone", SessionPurpose::display,
                                                            PairingCode::formatted(items["code"])));
    const auto result = device->awaitResult();
    ASSERT_TRUE(result && result->accepted) << "the code of the link was refused";
}

// The bridge an agent host starts with the token: welcomed, it answers the MCP handshake and lists the tools.
void bridgeTakes(const std::string& token, const std::filesystem::path& home) {
    ASSERT_EQ(token.rfind("qmc_", 0), 0u) << token;
    testing::BridgeProcess bridge((builtPrograms / "quillmoor-mcp").string(),
                                  {{"HOME", home.string()}, {"QUILLMOOR_AGENT_TOKEN", token}});
    bridge.writeInput(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                      R"("capabilities":{},"clientInfo":{"name":"readme","version":"1"}}})"
                      "\n");
    const auto initialized = bridge.readOutputLine(stepLimit);
    ASSERT_TRUE(initialized) << bridge.finish().standardError;
    EXPECT_TRUE(nlohmann::json::parse(*initialized)["result"].contains("serverInfo")) << *initialized;
    bridge.writeInput(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                      "\n"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                      "\n");
    const auto listed = bridge.readOutputLine(stepLimit);
    ASSERT_TRUE(listed) << bridge.finish().standardError;
    EXPECT_FALSE(nlohmann::json::parse(*listed)["result"]["tools"].empty()) << *listed;
    bridge.closeInput();
    EXPECT_EQ(bridge.finish().exitStatus, 0);
}

TEST(ReadmeHeadlessSteps, ShowAPairingLinkADevicePairsWithAndATokenTheBridgeTakes) {
    const std::vector<std::string> steps = headlessSteps();
    ASSERT_FALSE(steps.empty()) << "no block after \"" << blockMarker << "\" in the README";

    // A user of a machine without a desktop: no display, bus or runtime folder, a home of their own with the
    // port they serve on.
    testing::TempFolder home;
    const std::uint16_t port = testing::UdpSocket::freePort();
    std::filesystem::create_directories(home.path() / ".config" / "Quillmoor");
    std::ofstream(home.path() / ".config" / "Quillmoor" / "defaults.json") << R"({"host.port": )" << port << "}";
    // In a process group of its own, as a terminal runs a command: Ctrl+C goes to the whole group.
    ChildProcess serving({"setsid", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                          (sourceFolder / "scripts/lib/serve").string(), (builtPrograms / "vantory-server").string()},
                         {.environment = {{"HOME", home.path().string()}},
                          .unset = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                    "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "AT_SPI_BUS_ADDRESS",
                                    "QT_QPA_PLATFORM", "QUILLMOOR_SNAPSHOT"},
                          .read = ChildProcess::Stream::output});
    const std::string announcement = "run: Vantory Server runs on display :";
    const auto announced = serving.awaitLineContaining(announcement, stepLimit);
    ASSERT_TRUE(announced) << "the script named no display";
    const std::string number = announced->substr(announced->find(announcement) + announcement.size());
    const std::string display = ":" + number.substr(0, number.find_first_not_of("0123456789"));

    Terminal terminal(home.path());
    std::string link, token;
    for (std::string step : steps) {
        SCOPED_TRACE(step);
        // The number the script said, where the README writes N.
        if (const auto at = step.find("=:N"); at != std::string::npos) step.replace(at + 1, 2, display);
        const Terminal::Ran ran = terminal.runUntilItSucceeds(step);
        ASSERT_EQ(ran.status, 0);
        if (step.find("zbarimg") != std::string::npos) link = lineStarting(ran.output, "quillmoor://");
        if (step.find("xclip -o") != std::string::npos) token = lineStarting(ran.output, "qmc_");
    }
    pairsWith(link, port);
    bridgeTakes(token, home.path());
    const std::string settingsShown =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '^(Agents|Add an Agent)$'";
    EXPECT_TRUE(testing::eventually([&] { return testing::runCommand(settingsShown).output.empty(); }, stepLimit))
        << "the sheet and the settings window are still open";

    // Ctrl+C: the server quits in order and says its stop to the end before the script cleans up.
    ::kill(-serving.pid(), SIGINT);
    EXPECT_EQ(serving.waitForExit(stepLimit), 0);
    const auto said = serving.lines();
    const auto stop = std::find_if(said.rbegin(), said.rend(), [](const std::string& line) {
        return std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)"));
    });
    ASSERT_NE(stop, said.rend()) << "the server said nothing";
    EXPECT_TRUE(stop->ends_with(" stopped")) << *stop;
}

/// What the headless helpers print when `start` (one of their functions) runs with `displays` as
/// QUILLMOOR_X_DISPLAYS, then "took :N" or "failed"; the server they started is stopped before this returns.
std::string startHeadless(const std::string& start, const std::string& displays) {
    ChildProcess shell({"/bin/bash", "-c",
                        "exec 2>&1; source \"$0\"; trap headless_cleanup EXIT; if " + start +
                            "; then echo \"took $DISPLAY\"; else echo failed; fi",
                        (sourceFolder / "scripts/lib/headless.sh").string()},
                       {.environment = {{"QUILLMOOR_X_DISPLAYS", displays}}});
    EXPECT_EQ(shell.waitForExit(stepLimit), 0);
    std::string said;
    for (const std::string& line : shell.lines()) said += line + "\n";
    return said;
}

/// N of the line "took :N" in `said`; none when there is none.
std::optional<int> displayTaken(const std::string& said) {
    const std::string took = lineStarting(said, "took :");
    if (took.empty()) return std::nullopt;
    return std::stoi(took.substr(6));
}

// On a machine runs share, the headless helpers keep to the display numbers the run is given: the first free
// one of QUILLMOOR_X_DISPLAYS, past one another server holds; anything but a number or a range is refused.
TEST(HeadlessDisplays, AreTheFirstFreeOfTheRangeTheRunIsGiven) {
    struct Case {
        const char* start;
        testing::PrivateXServer::Kind holder;
    };
    const std::vector<Case> cases{{"headless_start_xvfb", testing::PrivateXServer::Kind::xvfbAlone},
                                  {"headless_start_xorg_dummy", testing::PrivateXServer::Kind::xorgDummy}};
    // The run's own range, or one of its own far above the numbers servers pick for themselves.
    const auto range = testing::displayRange().value_or(std::pair(400, 420));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // The first free number of the range held by a server of the test's own.
        std::unique_ptr<testing::PrivateXServer> holding;
        try {
            testing::ScopedEnv given("QUILLMOOR_X_DISPLAYS", std::to_string(range.first) + "-" +
                                                                 std::to_string(range.second));
            holding = std::make_unique<testing::PrivateXServer>(c.holder, 320, 240);
        } catch (const std::runtime_error& error) {
            std::cout << "skipped " << c.start << ": its server cannot start here (" << error.what() << ")\n";
            continue;
        }
        const int held = std::stoi(holding->displayName().substr(1));
        const int last = range.second;
        if (last == held) GTEST_SKIP() << "QUILLMOOR_X_DISPLAYS has no number after the one held";

        const std::string said = startHeadless(c.start, std::to_string(held) + "-" + std::to_string(last));
        const auto taken = displayTaken(said);
        ASSERT_TRUE(taken) << said;
        EXPECT_GT(*taken, held) << said;
        EXPECT_LE(*taken, last) << said;
    }

    const std::string refused = startHeadless("headless_start_xvfb", "200-nine");
    EXPECT_FALSE(displayTaken(refused)) << refused;
    const std::string refusal =
        "headless: QUILLMOOR_X_DISPLAYS must be a number or a range such as 200-209, not \"200-nine\"\n";
    EXPECT_NE(refused.find(refusal), std::string::npos) << refused;

    // The script that starts the program tries Xorg, then Xvfb: it says the refusal once and starts neither.
    ChildProcess serve({"/usr/bin/env", "-u", "DISPLAY", "/bin/bash", "-c", "exec 2>&1; exec \"$0\" /bin/true",
                        (sourceFolder / "scripts/lib/serve").string()},
                       {.environment = {{"QUILLMOOR_X_DISPLAYS", "200-nine"}}});
    EXPECT_EQ(serve.waitForExit(stepLimit), 1);
    std::string served;
    for (const std::string& line : serve.lines()) served += line + "\n";
    const auto first = served.find(refusal);
    EXPECT_NE(first, std::string::npos) << served;
    EXPECT_EQ(served.find(refusal, first + 1), std::string::npos) << "said twice:\n" << served;
    EXPECT_EQ(served.find("runs on display"), std::string::npos) << served;
}

} // namespace
} // namespace quillmoor
