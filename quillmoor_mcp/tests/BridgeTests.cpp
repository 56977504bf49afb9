// The bridge program, run as a real process against a real Unix socket.

#include "testing/bridge/BridgeProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <signal.h>
#include <thread>

namespace quillmoor::testing {
namespace {

const std::string bridgePath = QUILLMOOR_MCP_EXECUTABLE;
const std::string standinPath = QUILLMOOR_MCP_STANDIN;

const std::string tokenMissingText =
    "quillmoor-mcp: QUILLMOOR_AGENT_TOKEN is not set. Add an agent in Vantory Server ▸ Settings ▸ Agents to get "
    "one.\n";
const std::string endedText = "quillmoor-mcp: Vantory Server ended the session.\n";
const std::string noAnswerText = "quillmoor-mcp: Vantory Server closed the connection without answering.\n";
const std::string refusedText = "quillmoor-mcp: Vantory Server refused the connection.\n";

std::map<std::string, std::string> environmentFor(const std::string& socket, const std::string& token = "tok_abc") {
    return {{"QUILLMOOR_AGENT_TOKEN", token}, {"QUILLMOOR_AGENT_SOCKET", socket}, {"HOME", "/nonexistent"}};
}

// The environment of an agent's host that names no socket: the bridge looks in the data folder under `folder`.
std::map<std::string, std::string> defaultSocketEnvironment(const std::string& folder) {
    return {{"QUILLMOOR_AGENT_TOKEN", "tok_abc"}, {"XDG_DATA_HOME", folder + "/data"}, {"HOME", "/nonexistent"}};
}

std::string defaultSocketIn(const std::string& folder) { return folder + "/data/Quillmoor/agent.sock"; }

// A path of exactly `bytes` bytes inside `folder`.
std::string pathOfLength(const std::string& folder, std::size_t bytes) {
    std::string path = folder + "/";
    path += std::string(bytes - path.size(), 's');
    return path;
}

// While it lives, a write to a pipe whose reader has gone fails instead of ending this test program.
class BrokenPipesFail {
public:
    BrokenPipesFail() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~BrokenPipesFail() { ::sigaction(SIGPIPE, &previous_, nullptr); }
    BrokenPipesFail(const BrokenPipesFail&) = delete;
    BrokenPipesFail& operator=(const BrokenPipesFail&) = delete;

private:
    struct sigaction previous_ {};
};

// ---- start-up answers ---------------------------------------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::string answer;      // what the server writes after the hello (then it hangs up)
    int exitStatus;
    std::string standardError;
    std::string standardOutput;
};

class BridgeAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(BridgeAnswer, EndsAsTheAnswerSays) {
    const auto& c = GetParam();
    SocketFolder folder;
    const std::string socket = folder.path() + "/agent.sock";
    ScriptedServer server(socket, [&](ServerSide& side) {
        side.write(c.answer);
        side.close();
    });

    const auto result = runBridge(bridgePath, environmentFor(socket));

    EXPECT_TRUE(server.join().hello.has_value());
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeAnswer,
    ::testing::Values(
        AnswerCase{"RefusedWithReason",
                   "{\"quillmoor\":\"refused\",\"reason\":\"Vantory Server does not know this token.\"}\n", 1,
                   "quillmoor-mcp: Vantory Server does not know this token.\n", ""},
        AnswerCase{"RefusedWithoutReason", "{\"quillmoor\":\"refused\"}\n", 1, refusedText, ""},
        AnswerCase{"ReasonNotAString", "{\"quillmoor\":\"refused\",\"reason\":42}\n", 1, refusedText, ""},
        AnswerCase{"WelcomeOfAnotherType", "{\"quillmoor\":true}\n", 1, refusedText, ""},
        AnswerCase{"NoQuillmoorMember", "{\"agent\":\"x\"}\n", 1, refusedText, ""},
        AnswerCase{"AnswerIsAnArray", "[\"welcome\"]\n", 1, noAnswerText, ""},
        AnswerCase{"AnswerIsABareString", "\"welcome\"\n", 1, noAnswerText, ""},
        AnswerCase{"AnswerIsNotJson", "welcome\n", 1, noAnswerText, ""},
        AnswerCase{"ClosedWithoutAnswer", "", 1, noAnswerText, ""},
        AnswerCase{"WelcomeWithoutNewlineThenEnd", "{\"agent\":\"a\",\"quillmoor\":\"welcome\"}", 0, endedText, ""},
        AnswerCase{"BytesAfterTheWelcomeReachOutput",
                   "{\"agent\":\"a\",\"quillmoor\":\"welcome\"}\n{\"jsonrpc\":\"2.0\"}\n", 0, endedText,
                   "{\"jsonrpc\":\"2.0\"}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- start-up failures before any server is involved ----------------------------------------------------------

struct EarlyCase {
    const char* name;
    std::function<std::map<std::string, std::string>(const std::string& folder)> environment;
    std::function<std::string(const std::string& folder)> standardError;
};

class BridgeEarlyFailure : public ::testing::TestWithParam<EarlyCase> {};

// The bridge is run from a folder that also holds a stand-in server which leaves a mark when started: none of
// these failures may start it.
TEST_P(BridgeEarlyFailure, FailsWithoutStartingTheServer) {
    const auto& c = GetParam();
    SocketFolder folder;
    const std::string bridge = folder.path() + "/quillmoor-mcp";
    copyExecutable(bridgePath, bridge);
    const std::string mark = folder.path() + "/started";
    writeExecutable(folder.path() + "/vantory-server", "#!/bin/sh\ntouch '" + mark + "'\n");

    const auto result = runBridge(bridge, c.environment(folder.path()));

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, c.standardError(folder.path()));
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_FALSE(std::filesystem::exists(mark));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeEarlyFailure,
    ::testing::Values(
        EarlyCase{"TokenMissing",
                  [](const std::string& folder) {
                      auto environment = environmentFor(folder + "/agent.sock");
                      environment.erase("QUILLMOOR_AGENT_TOKEN");
                      return environment;
                  },
                  [](const std::string&) { return tokenMissingText; }},
        EarlyCase{"TokenEmpty", [](const std::string& folder) { return environmentFor(folder + "/agent.sock", ""); },
                  [](const std::string&) { return tokenMissingText; }},
        EarlyCase{"OverriddenSocketNobodyServes",
                  [](const std::string& folder) { return environmentFor(folder + "/agent.sock"); },
                  [](const std::string& folder) {
                      return "quillmoor-mcp: Nobody serves agents at " + folder +
                             "/agent.sock, the socket QUILLMOOR_AGENT_SOCKET names.\n";
                  }},
        EarlyCase{"SocketPathTooLong",
                  [](const std::string& folder) { return environmentFor(pathOfLength(folder, 104)); },
                  [](const std::string& folder) {
                      return "quillmoor-mcp: socket path too long: " + pathOfLength(folder, 104) + "\n";
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bridge, WithoutSocketOrServerBesideItSaysNotRunning) {
    SocketFolder folder;
    const std::string bridge = folder.path() + "/quillmoor-mcp";
    copyExecutable(bridgePath, bridge);
    const std::string socket = defaultSocketIn(folder.path());

    const auto result = runBridge(bridge, defaultSocketEnvironment(folder.path()));

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "quillmoor-mcp: Vantory Server is not running (no socket at " + socket + ").\n");
}

// ---- the hello ------------------------------------------------------------------------------------------------

TEST(Bridge, HelloCarriesTheTokenExactlyAsFound) {
    SocketFolder folder;
    const std::string socket = folder.path() + "/agent.sock";
    const std::string token = " tok_\"quoted\"\\back\tslash ";
    ScriptedServer server(socket, [](ServerSide& side) { side.close(); });

    runBridge(bridgePath, environmentFor(socket, token));

    const auto hello = server.join().hello;
    ASSERT_TRUE(hello.has_value());
    const auto object = nlohmann::json::parse(*hello);
    EXPECT_EQ(object, (nlohmann::json{{"quillmoor", "hello"}, {"version", 1}, {"token", token}}));
    EXPECT_TRUE(object["version"].is_number_integer());
}

// ---- where the socket is looked for ---------------------------------------------------------------------------

struct LocationCase {
    const char* name;
    std::function<std::map<std::string, std::string>(const std::string& folder)> environment;
    std::function<std::string(const std::string& folder)> socket;
};

class BridgeSocketLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(BridgeSocketLocation, FindsTheServer) {
    const auto& c = GetParam();
    SocketFolder folder;
    const std::string socket = c.socket(folder.path());
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    ScriptedServer server(socket, [](ServerSide& side) { side.write("{\"quillmoor\":\"refused\",\"reason\":\"seen\"}\n"); });

    auto environment = c.environment(folder.path());
    environment["QUILLMOOR_AGENT_TOKEN"] = "tok_x";
    const auto result = runBridge(bridgePath, environment);

    EXPECT_TRUE(server.join().accepted);
    EXPECT_EQ(result.standardError, "quillmoor-mcp: seen\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeSocketLocation,
    ::testing::Values(
        LocationCase{"DataHome",
                     [](const std::string& folder) {
                         return std::map<std::string, std::string>{{"XDG_DATA_HOME", folder + "/data"},
                                                                   {"HOME", folder + "/home"}};
                     },
                     [](const std::string& folder) { return folder + "/data/Quillmoor/agent.sock"; }},
        LocationCase{"HomeWhenNoDataHome",
                     [](const std::string& folder) {
                         return std::map<std::string, std::string>{{"HOME", folder + "/home"}};
                     },
                     [](const std::string& folder) { return folder + "/home/.local/share/Quillmoor/agent.sock"; }},
        LocationCase{"HomeWhenDataHomeIsRelative",
                     [](const std::string& folder) {
                         return std::map<std::string, std::string>{{"XDG_DATA_HOME", "relative/data"},
                                                                   {"HOME", folder + "/home"}};
                     },
                     [](const std::string& folder) { return folder + "/home/.local/share/Quillmoor/agent.sock"; }},
        LocationCase{"PathOf103Bytes",
                     [](const std::string& folder) {
                         return std::map<std::string, std::string>{
                             {"QUILLMOOR_AGENT_SOCKET", pathOfLength(folder, 103)}};
                     },
                     [](const std::string& folder) { return pathOfLength(folder, 103); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the relay ------------------------------------------------------------------------------------------------

TEST(Bridge, RelaysBothWaysUntilInputEndsThenExitsSilently) {
    SocketFolder folder;
    const std::string socket = folder.path() + "/agent.sock";
    ServerSocket listener(socket);
    BridgeProcess bridge(bridgePath, environmentFor(socket));
    auto side = listener.accept();
    ASSERT_TRUE(side);
    ASSERT_TRUE(side->readLine().has_value());
    side->write("{\"agent\":\"a\",\"quillmoor\":\"welcome\"}\n");

    const std::string request = "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n";
    bridge.writeInput(request);
    EXPECT_EQ(side->read(request.size()), request);

    // A reply of several megabytes, as a screenshot is, passes unchanged.
    std::string large(6 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>('a' + i % 26);
    large += "\n";
    std::thread writer([&] { side->write(large); });
    EXPECT_EQ(bridge.readOutput(large.size()), large);
    writer.join();

    bridge.closeInput();
    EXPECT_TRUE(side->seesEnd());
    const auto result = bridge.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
}

TEST(Bridge, ServerEndingTheSessionEndsTheBridgeWithItsLine) {
    SocketFolder folder;
    const std::string socket = folder.path() + "/agent.sock";
    ServerSocket listener(socket);
    BridgeProcess bridge(bridgePath, environmentFor(socket));
    auto side = listener.accept();
    ASSERT_TRUE(side);
    ASSERT_TRUE(side->readLine().has_value());
    side->write("{\"agent\":\"a\",\"quillmoor\":\"welcome\"}\n");
    bridge.writeInput("{\"id\":1}\n");
    EXPECT_EQ(side->read(9), "{\"id\":1}\n");

    side->close();
    const auto result = bridge.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, endedText);
}

// ---- starting the server when nobody listens ------------------------------------------------------------------

struct LaunchCase {
    const char* name;
    bool throughSymbolicLink;
};

class BridgeLaunch : public ::testing::TestWithParam<LaunchCase> {};

// The server beside the bridge is a script that starts a stand-in, which listens at the default socket a moment
// later: the bridge must start it, keep trying, and then relay as usual.
TEST_P(BridgeLaunch, StartsTheServerBesideItAndRetries) {
    SocketFolder folder;
    const std::string installed = folder.path() + "/bin";
    std::filesystem::create_directory(installed);
    copyExecutable(bridgePath, installed + "/quillmoor-mcp");
    const std::string socket = defaultSocketIn(folder.path());
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    const std::string serverEnvironment = folder.path() + "/server-environment";
    writeExecutable(installed + "/vantory-server", "#!/bin/sh\nenv > '" + serverEnvironment + "'\nexec '" +
                                                       standinPath + "' '" + socket + "' 400\n");

    std::string bridge = installed + "/quillmoor-mcp";
    if (GetParam().throughSymbolicLink) {
        std::filesystem::create_directory(folder.path() + "/elsewhere");
        std::filesystem::create_symlink(bridge, folder.path() + "/elsewhere/quillmoor-mcp");
        bridge = folder.path() + "/elsewhere/quillmoor-mcp";
    }

    BridgeProcess process(bridge, defaultSocketEnvironment(folder.path()));
    process.writeInput("{\"id\":2}\n");
    EXPECT_EQ(process.readOutput(9), "{\"id\":2}\n");
    // The server writes on its standard error as it works, far beyond what a pipe holds: that never stalls it.
    const std::string large = std::string(1024 * 1024, 'x') + "\n";
    const BrokenPipesFail stalledWriterEnds;
    std::thread writer([&] {
        try {
            process.writeInput(large);
        } catch (const std::exception&) {
            // The bridge was ended below: the echo stalled.
        }
    });
    const bool echoed = process.readOutput(large.size(), 60s) == large;
    if (!echoed) process.finish(1ms);
    writer.join();
    ASSERT_TRUE(echoed) << "the server stalled";
    process.closeInput();
    const auto result = process.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    // The server does not inherit the agent's token.
    const std::string environment = readFile(serverEnvironment);
    EXPECT_NE(environment, "");
    EXPECT_EQ(environment.find("QUILLMOOR_AGENT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeLaunch,
                         ::testing::Values(LaunchCase{"Directly", false}, LaunchCase{"ThroughSymbolicLink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that stops before it listens, for a reason of its own: the bridge says so, with the last line the
// server wrote on its standard error, and goes to no copy that runs elsewhere (here a stand-in that listens at
// a socket of its own), since the server named none.
TEST(Bridge, AServerThatStopsIsReportedWithItsLastWords) {
    const struct {
        const char* name;
        std::string script;
        std::string said;
    } cases[] = {
        {"Silent", "exit 1", ""},
        {"LastLineOfSeveral", "echo 'Qt: a warning' >&2; echo 'vantory-server: cannot start: no X display' >&2; exit 1",
         " It said: vantory-server: cannot start: no X display"},
        {"LineWithoutItsEnd", "printf 'first\\nlast words' >&2; exit 1", " It said: last words"},
        {"BlankLinesAfter", "printf 'the reason\\n\\n\\r\\n' >&2; exit 0", " It said: the reason"},
        {"NamesNoProcess", "echo 'Vantory Server is already running (process x); showing its window' >&2",
         " It said: Vantory Server is already running (process x); showing its window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketFolder folder;
        const std::string installed = folder.path() + "/bin";
        std::filesystem::create_directory(installed);
        copyExecutable(bridgePath, installed + "/quillmoor-mcp");
        copyExecutable(standinPath, installed + "/vantory-server");
        std::filesystem::create_directory(folder.path() + "/elsewhere");
        BridgeProcess elsewhere(installed + "/vantory-server", {}, {folder.path() + "/elsewhere/agent.sock", "0"});
        std::filesystem::remove(installed + "/vantory-server");
        writeExecutable(installed + "/vantory-server", "#!/bin/sh\n" + c.script + "\n");

        const auto result = runBridge(installed + "/quillmoor-mcp", defaultSocketEnvironment(folder.path()));

        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.standardError, "quillmoor-mcp: Vantory Server stopped before it listened for agents (no "
                                        "socket at " + defaultSocketIn(folder.path()) + ")." + c.said + "\n");
    }
}

// ---- a server that gives way to the copy of its session ------------------------------------------------------

// A copy of the server runs already, started in an environment of its own that put its socket elsewhere; the
// server the bridge starts gives way to it, names it on its standard error and exits, as the program does where
// another copy serves its session. The copy is the stand-in, installed beside the bridge like the server.
class BridgeBesideARunningCopy : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(installed);
        std::filesystem::create_directory(folder.path() + "/elsewhere");
        copyExecutable(bridgePath, installed + "/quillmoor-mcp");
        copyExecutable(standinPath, installed + "/running-copy");
    }

    /// The running copy, listening at its own socket after `delay` milliseconds; the server beside the bridge
    /// names it.
    std::unique_ptr<BridgeProcess> startCopy(const std::string& delay) {
        auto copy = std::make_unique<BridgeProcess>(installed + "/running-copy", std::map<std::string, std::string>{},
                                                    std::vector<std::string>{copySocket(), delay});
        writeExecutable(installed + "/vantory-server", "#!/bin/sh\necho 'Vantory Server is already running (process " +
                                                           std::to_string(copy->pid()) +
                                                           "); showing its window' >&2\n");
        return copy;
    }

    std::string copySocket() const { return folder.path() + "/elsewhere/agent.sock"; }

    SocketFolder folder;
    const std::string installed = folder.path() + "/bin";
};

TEST_F(BridgeBesideARunningCopy, ReachesThatCopyAtItsOwnSocket) {
    const auto copy = startCopy("0");
    bool listening = false;
    for (int attempt = 0; attempt < 600 && !listening; ++attempt) {
        listening = std::filesystem::exists(copySocket());
        if (!listening) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listening);

    BridgeProcess bridge(installed + "/quillmoor-mcp", defaultSocketEnvironment(folder.path()));
    bridge.writeInput("{\"id\":4}\n");
    EXPECT_EQ(bridge.readOutput(9, 30s), "{\"id\":4}\n");
    bridge.closeInput();
    const auto result = bridge.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
}

TEST_F(BridgeBesideARunningCopy, SaysWhichProcessItGaveWayToWhenThatCopyServesNoAgents) {
    // Not listening before the bridge gives up.
    const auto copy = startCopy("25000");

    BridgeProcess bridge(installed + "/quillmoor-mcp", defaultSocketEnvironment(folder.path()));
    const auto result = bridge.finish(60s);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError,
              "quillmoor-mcp: Vantory Server is already running as process " + std::to_string(copy->pid()) +
                  ", and the copy started here gave way to it; it does not serve agents at " +
                  defaultSocketIn(folder.path()) +
                  ", and its own agent socket could not be found. Quit it, or set QUILLMOOR_AGENT_SOCKET to the "
                  "socket it serves agents at.\n");
}

} // namespace
} // namespace quillmoor::testing
