// The agent service over its real socket, with real credential files, a toolbox that keeps the gate the real one
// keeps, and the service's delays on a manual clock.

#include "Vantory_Server/agents/AgentService.hpp"
#include "Vantory_Server/tests/support/AgentClient.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolError.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/agents/JSONValue.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/HeardStoreNotices.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// Runs the toolbox's gate as the real toolbox does: the display is prepared first, and actions that change
// things are refused while a person is using the computer.
class GatedToolbox final : public AgentToolbox {
public:
    explicit GatedToolbox(AgentToolboxHooks hooks) : hooks_(std::move(hooks)) {}

    ScreenSpace screenSpace() override { return ScreenSpace{1280, 800}; }

    void perform(const AgentAction& action, std::stop_token stop, PerformDone done) override {
        hooks_.prepare([this, action, stop, done = std::move(done)]() mutable {
            if (action.changesThings()) {
                if (auto reason = hooks_.pausedReason()) {
                    return done(std::nullopt, std::make_exception_ptr(AgentToolError::paused(*reason)));
                }
            }
            performed.add(action);
            if (endlessTexts && action.as<AgentAction::TypeText>()) return typeUntilStopped(stop, std::move(done));
            done(std::nullopt, nullptr);
        });
    }

    void screenshot(ScreenshotDone done) override {
        hooks_.prepare([this, done = std::move(done)] { done(AgentScreenshot{png, {1280, 800}}, nullptr); });
    }

    Bytes png{0x89, 'P', 'N', 'G'};
    testing::Recorder<AgentAction> performed;
    /// While set, a text goes on until its call is stopped, as one far too long for the agent's patience does;
    /// it has typed three characters by then.
    std::atomic<bool> endlessTexts = false;

private:
    void typeUntilStopped(std::stop_token stop, PerformDone done) {
        std::lock_guard guard(lock_);
        // The answer lets go of the call, which holds this toolbox.
        typing_.push_back(std::make_shared<std::stop_callback<std::function<void()>>>(stop, [done = std::move(done)]() mutable {
            const PerformDone answer = std::move(done);
            answer(std::nullopt, std::make_exception_ptr(AgentToolError::typingStopped(3, 10)));
        }));
    }

    std::mutex lock_;
    std::vector<std::shared_ptr<std::stop_callback<std::function<void()>>>> typing_;
    AgentToolboxHooks hooks_;
};

class RecordingDisplay final : public AgentDisplayControl {
public:
    void setOnLog(std::function<void(const std::string&)> onLog) override { onLog_ = std::move(onLog); }
    void prepare(std::function<void()> done) override {
        ++prepared;
        done();
    }
    void giveBack(const std::string& reason) override { givenBack.add(reason); }

    std::atomic<int> prepared = 0;
    testing::Recorder<std::string> givenBack;

private:
    std::function<void(const std::string&)> onLog_;
};

using testing::AgentClient;

std::string welcomeLine(const std::string& name) { return R"({"agent":")" + name + R"(","quillmoor":"welcome"})"; }
std::string refusedLine(const std::string& reason) { return R"({"quillmoor":"refused","reason":")" + reason + R"("})"; }

const std::string notAHello = "This is not a quillmoor-mcp hello.";
const std::string otherVersion = "This quillmoor-mcp does not match Vantory Server. Use the one inside the app.";
const std::string agentsOff = "Agents are turned off in Vantory Server ▸ Settings ▸ Agents.";
const std::string unknownToken =
    "Vantory Server does not know this token. It may have been removed; add the agent again in Settings ▸ Agents.";
const std::string agentsUnreadable =
    "Vantory Server could not read its list of agents, so it cannot check this token. Its Activity window says "
    "why; add the agent again in Settings ▸ Agents.";

class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        tokens = std::make_unique<AgentTokens>(folder);
        claude = tokens->issue("Claude");
        other = tokens->issue("Other");
    }

    void TearDown() override {
        if (service) {
            service->closeAllSessions();
            service->listener()->stop();
        }
        service.reset();
    }

    void startService(bool enabled = true) {
        AgentService::Environment environment;
        environment.tokens = tokens.get();
        environment.socketPath = socketPath();
        environment.clock = clock;
        environment.makeToolbox = [this](AgentToolboxHooks hooks) {
            toolbox = std::make_shared<GatedToolbox>(std::move(hooks));
            return toolbox;
        };
        environment.makeDisplay = [this](bool) { return display; };
        service = AgentService::make(enabled, true, [includeText = includeText] { return includeText->load(); },
                                     environment);
        service->onEvent = [log = events](const AgentEvent& event) { log->add(event); };
        service->start();
    }

    std::string socketPath() const { return (folder / "agent.sock").string(); }

    std::unique_ptr<AgentClient> connect() { return std::make_unique<AgentClient>(socketPath()); }

    // A connection whose hello was welcomed, with the events up to then seen.
    std::unique_ptr<AgentClient> admitted(const AgentTokens::Issued& agent) {
        const auto reported = credentialChanges();
        auto client = connect();
        EXPECT_EQ(client->hello(agent.token), welcomeLine(agent.credential.name));
        // The credentials note is the last event of an admission.
        EXPECT_TRUE(events->waitUntil([&](const auto& all) { return countCredentialChanges(all) > reported; }))
            << "the admission never noted the credentials";
        return client;
    }

    std::size_t credentialChanges() const { return countCredentialChanges(events->all()); }

    static std::size_t countCredentialChanges(const std::vector<AgentEvent>& all) {
        return std::count_if(all.begin(), all.end(),
                             [](const AgentEvent& event) { return event.as<AgentEvent::CredentialsChanged>(); });
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> texts;
        for (const auto& event : events->all()) {
            if (const auto* log = event.as<AgentEvent::Log>()) texts.push_back(log->text);
        }
        return texts;
    }

    [[nodiscard]] bool waitForLog(const std::string& text, std::chrono::milliseconds limit = testing::patience) const {
        return events->waitUntil(
            [&](const auto& all) {
                return std::any_of(all.begin(), all.end(), [&](const AgentEvent& event) {
                    const auto* log = event.as<AgentEvent::Log>();
                    return log && log->text == text;
                });
            },
            limit);
    }

    std::optional<std::vector<AgentSessionSnapshot>> lastSessions() const { return latestSessions(events->all()); }

    // The list once the latest report holds `count` sessions.
    std::optional<std::vector<AgentSessionSnapshot>> sessionsOnceThereAre(std::size_t count) const {
        EXPECT_TRUE(events->waitUntil([&](const auto& all) {
            const auto list = latestSessions(all);
            return list && list->size() == count;
        })) << "no report of " << count << " sessions";
        return lastSessions();
    }

    static std::optional<std::vector<AgentSessionSnapshot>> latestSessions(const std::vector<AgentEvent>& all) {
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (const auto* list = it->as<AgentEvent::SessionsChanged>()) return list->sessions;
        }
        return std::nullopt;
    }

    std::size_t eventCount() const { return events->size(); }

    // An admitted agent whose text, request 3, goes on until its call is stopped; none when it did not begin.
    std::unique_ptr<AgentClient> typingEndlessly() {
        startService();
        toolbox->endlessTexts = true;
        auto client = admitted(claude);
        client->send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"type_text","arguments":{"text":"abcdefghij"}}})");
        if (!toolbox->performed.waitForCount(1)) return nullptr;
        return client;
    }

    // A tools/call on an admitted connection; the reply's content text and error flag.
    std::pair<std::string, bool> callTool(AgentClient& client, const std::string& name, const std::string& arguments) {
        client.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + name +
                    R"(","arguments":)" + arguments + "}}");
        const auto line = client.readLine();
        if (!line) return {"<no reply>", true};
        const auto reply = JSONValue::parse(*line);
        const auto result = *reply["result"];
        const auto content = *result["content"]->array();
        return {*content.at(0)["text"]->string(), *result["isError"]->boolean()};
    }

    testing::TempFolder temp;
    std::filesystem::path folder = temp.path();
    std::unique_ptr<AgentTokens> tokens;
    AgentTokens::Issued claude;
    AgentTokens::Issued other;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<GatedToolbox> toolbox;
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<std::atomic<bool>> includeText = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<AgentService> service;

    // Events may still arrive from the service's queues while a test ends: the handler holds the recorder, not
    // the fixture.
    std::shared_ptr<testing::Recorder<AgentEvent>> events = std::make_shared<testing::Recorder<AgentEvent>>();
};

TEST_F(AgentServiceTest, AValidHelloIsWelcomedAndReported) {
    startService();
    auto client = connect();
    client->send(R"({"quillmoor":"hello","version":1,"token":")" + claude.token + R"("})");
    EXPECT_EQ(client->readLine(), welcomeLine("Claude"));
    ASSERT_TRUE(waitForLog("agent \"Claude\" connected (pid " + std::to_string(::getpid()) + ")"));

    ASSERT_TRUE(events->waitForCount(3));
    const auto reported = events->all();
    ASSERT_EQ(reported.size(), 3u);
    const auto* list = reported[1].as<AgentEvent::SessionsChanged>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->sessions.size(), 1u);
    EXPECT_EQ(list->sessions[0].agentID, claude.credential.id);
    EXPECT_EQ(list->sessions[0].name, "Claude");
    EXPECT_TRUE(reported[2].as<AgentEvent::CredentialsChanged>());

    const auto stored = tokens->agents();
    EXPECT_TRUE(stored.at(0).lastUsed);
    EXPECT_FALSE(stored.at(1).lastUsed);
}

struct HelloCase {
    const char* name;
    bool enabled;
    // The line to send; "{token}" stands for a valid token.
    std::string line;
    // The reply expected; a welcome when empty.
    std::string reason;
    std::string logPhrase;
};

class AgentServiceHello : public AgentServiceTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(AgentServiceHello, AnswersAsTheChecksSay) {
    const auto& c = GetParam();
    startService(c.enabled);
    std::string line = c.line;
    if (const auto at = line.find("{token}"); at != std::string::npos) line.replace(at, 7, claude.token);

    auto client = connect();
    client->send(line);
    if (c.reason.empty()) {
        EXPECT_EQ(client->readLine(), welcomeLine("Claude"));
        return;
    }
    EXPECT_EQ(client->readLine(), refusedLine(c.reason));
    EXPECT_TRUE(waitForLog("agents: refused " + c.logPhrase));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentServiceHello,
    ::testing::Values(
        HelloCase{"VersionWithFractionIsTruncated", true, R"({"quillmoor":"hello","version":1.7,"token":"{token}"})", "", ""},
        HelloCase{"NotJson", true, "hello there", notAHello, "a connection that did not say hello"},
        HelloCase{"NotAnObject", true, R"(["hello"])", notAHello, "a connection that did not say hello"},
        HelloCase{"SaysSomethingElse", true, R"({"quillmoor":"hi","version":1,"token":"{token}"})", notAHello,
                  "a connection that did not say hello"},
        HelloCase{"TokenNotAString", true, R"({"quillmoor":"hello","version":1,"token":5})", notAHello,
                  "a connection that did not say hello"},
        HelloCase{"VersionTwo", true, R"({"quillmoor":"hello","version":2,"token":"{token}"})", otherVersion,
                  "a helper speaking another version"},
        HelloCase{"VersionMissing", true, R"({"quillmoor":"hello","token":"{token}"})", otherVersion,
                  "a helper speaking another version"},
        HelloCase{"VersionAsString", true, R"({"quillmoor":"hello","version":"1","token":"{token}"})", otherVersion,
                  "a helper speaking another version"},
        HelloCase{"VersionHuge", true, R"({"quillmoor":"hello","version":1e300,"token":"{token}"})", otherVersion,
                  "a helper speaking another version"},
        HelloCase{"AgentsOff", false, R"({"quillmoor":"hello","version":1,"token":"{token}"})", agentsOff,
                  "an agent while agents are off"},
        HelloCase{"AgentsOffComesBeforeTheToken", false, R"({"quillmoor":"hello","version":1,"token":"qmc_nope"})",
                  agentsOff, "an agent while agents are off"},
        HelloCase{"UnknownToken", true, R"({"quillmoor":"hello","version":1,"token":"qmc_nope"})", unknownToken,
                  "an agent with an unknown token"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentServiceTest, ARevokedTokenIsUnknown) {
    startService();
    ASSERT_TRUE(tokens->revoke(claude.credential.id));
    auto client = connect();
    EXPECT_EQ(client->hello(claude.token), refusedLine(unknownToken));
}

// Agents whose file no longer loads are named at start, and an agent the file held is told why its token is not
// known, not that it may have been removed; once a new agent is added the file loads again.
TEST_F(AgentServiceTest, AgentsThatCouldNotBeReadAreSaidAtStartAndInTheRefusal) {
    const std::filesystem::path file = folder / "agents.json";
    struct Case {
        const char* name;
        std::function<void()> damage;
        /// How the line's reason begins.
        std::string reason;
        bool movedAside;
    };
    const std::vector<Case> cases{
        {"truncated", [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) - 3); },
         "it ends in the middle of its JSON", true},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directories(file / "inside");
         },
         "Is a directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        events->clear();
        startService();

        const auto kept = testing::keptAsideFiles(folder);
        ASSERT_EQ(kept.size(), c.movedAside ? 1u : 0u);
        const std::vector<std::string> said = logs();
        ASSERT_FALSE(said.empty());
        const std::string prefix = "agents could not be read from " + file.string() + ": " + c.reason;
        EXPECT_EQ(said.front().rfind(prefix, 0), 0u) << said.front();
        EXPECT_TRUE(said.front().ends_with(c.movedAside ? "; it was kept as " + kept[0].string()
                                                        : std::string("; it was left in place")))
            << said.front();
        auto client = connect();
        EXPECT_EQ(client->hello(claude.token), refusedLine(agentsUnreadable));
        EXPECT_TRUE(waitForLog("agents: refused an agent while the agents could not be read"));
        TearDown();

        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        claude = tokens->issue("Claude");
    }
    startService();
    auto client = connect();
    EXPECT_EQ(client->hello("qmc_wrong"), refusedLine(unknownToken)) << "a file that loads knows its tokens";
}

TEST_F(AgentServiceTest, ARefusedConnectionClosesAfterAFifthOfASecondAndLeavesNoTrace) {
    startService();
    auto client = connect();
    EXPECT_EQ(client->hello("qmc_wrong"), refusedLine(unknownToken));
    // Until it closes, every further line is checked as a hello again.
    EXPECT_EQ(client->hello("qmc_wrong"), refusedLine(unknownToken));
    EXPECT_FALSE(client->seesEnd(50ms));

    clock->advance(200ms);
    EXPECT_TRUE(client->seesEnd());
    std::this_thread::sleep_for(50ms);
    for (const auto& text : logs()) EXPECT_EQ(text.find("disconnected"), std::string::npos) << text;
    EXPECT_FALSE(lastSessions());
}

TEST_F(AgentServiceTest, AConnectionThatSaysNothingIsClosedAfterTenSeconds) {
    startService();
    auto silent = connect();
    auto welcomed = admitted(claude);
    const auto before = eventCount();

    clock->advance(9s);
    EXPECT_FALSE(silent->seesEnd(50ms));
    clock->advance(1s);
    EXPECT_TRUE(silent->seesEnd());
    EXPECT_FALSE(welcomed->seesEnd(50ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(eventCount(), before);
}

TEST_F(AgentServiceTest, AfterTheWelcomeLinesAreMcpAndBadJsonGetsTheParseError) {
    startService();
    auto client = admitted(claude);
    client->send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(client->readLine(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    client->send("not json");
    EXPECT_EQ(client->readLine(), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    client->send(R"({"jsonrpc":"2.0","id":"a","method":"ping"})");
    EXPECT_EQ(client->readLine(), R"({"id":"a","jsonrpc":"2.0","result":{}})");
}

TEST_F(AgentServiceTest, RequestsOfOneAgentAreAnsweredInOrder) {
    startService();
    auto client = admitted(claude);
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
    burst.pop_back();
    client->send(burst);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(client->readLine(), R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{}})");
    }
}

// An agent gives up on a call (its client timed out): the cancellation is read while the call runs, the call
// stops, nothing is answered for it, and the session goes on.
TEST_F(AgentServiceTest, ACancellationStopsTheCallInProgressWhichIsAnsweredWithNothing) {
    auto client = typingEndlessly();
    ASSERT_TRUE(client);
    // Another request's cancellation stops nothing.
    client->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
    client->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"timed out"}})");
    client->send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    EXPECT_EQ(client->readLine(), R"({"id":4,"jsonrpc":"2.0","result":{}})") << "the cancelled call was answered";
    EXPECT_TRUE(waitForLog(R"(agent "Claude": type 10 characters failed: the agent cancelled the call, so typing )"
                           "stopped at character 4 of 10; the 3 before it were typed."))
        << ::testing::PrintToString(logs());
}

// An agent that goes in the middle of a call (its host killed the bridge) has the call stopped: nothing of it
// goes on for nobody.
TEST_F(AgentServiceTest, AnAgentThatGoesMidCallHasItsCallStopped) {
    auto client = typingEndlessly();
    ASSERT_TRUE(client);
    client->close();
    EXPECT_TRUE(waitForLog(R"(agent "Claude": type 10 characters failed: the agent disconnected, so typing stopped )"
                           "at character 4 of 10; the 3 before it were typed."))
        << ::testing::PrintToString(logs());
    EXPECT_TRUE(waitForLog(R"(agent "Claude" disconnected)"));
}

TEST_F(AgentServiceTest, TheDisplayIsGivenBackOnlyWhenTheLastAgentLeaves) {
    startService();
    auto first = admitted(claude);
    auto second = admitted(other);

    first->close();
    ASSERT_TRUE(waitForLog("agent \"Claude\" disconnected"));
    const auto remaining = sessionsOnceThereAre(1);
    ASSERT_TRUE(remaining);
    ASSERT_EQ(remaining->size(), 1u);
    EXPECT_EQ(remaining->at(0).name, "Other");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(display->givenBack.size(), 0u);

    second->close();
    ASSERT_TRUE(waitForLog("agent \"Other\" disconnected"));
    ASSERT_TRUE(display->givenBack.waitForCount(1));
    EXPECT_EQ(display->givenBack.all(), std::vector<std::string>{"the last agent disconnected"});
    EXPECT_EQ(sessionsOnceThereAre(0)->size(), 0u);
}

TEST_F(AgentServiceTest, TurningAgentsOffEndsEverySessionFirst) {
    startService();
    auto first = admitted(claude);
    auto second = admitted(other);

    service->setEnabled(false);
    EXPECT_TRUE(first->seesEnd());
    EXPECT_TRUE(second->seesEnd());
    const auto texts = logs();
    const auto position = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
    const auto off = position("agents turned off");
    ASSERT_LT(off, static_cast<long>(texts.size()));
    EXPECT_LT(position("agent \"Claude\" disconnected"), off);
    EXPECT_LT(position("agent \"Other\" disconnected"), off);

    auto refused = connect();
    EXPECT_EQ(refused->hello(claude.token), refusedLine(agentsOff));

    service->setEnabled(true);
    EXPECT_TRUE(waitForLog("agents allowed"));
    auto again = connect();
    EXPECT_EQ(again->hello(claude.token), welcomeLine("Claude"));
}

TEST_F(AgentServiceTest, EndingSessionsByAgentOrByIdEndsOnlyThose) {
    startService();
    auto claudeOne = admitted(claude);
    auto claudeTwo = admitted(claude);
    auto others = admitted(other);

    ASSERT_TRUE(tokens->revoke(claude.credential.id));
    service->endSessionsOfAgent(claude.credential.id);
    EXPECT_TRUE(claudeOne->seesEnd());
    EXPECT_TRUE(claudeTwo->seesEnd());
    EXPECT_FALSE(others->seesEnd(50ms));

    const auto remaining = sessionsOnceThereAre(1);
    ASSERT_TRUE(remaining && remaining->size() == 1u);
    service->endSession(remaining->at(0).id);
    EXPECT_TRUE(others->seesEnd());
}

TEST_F(AgentServiceTest, APersonsInputPausesTheChangingToolsOnly) {
    startService();
    auto client = admitted(claude);

    service->pauseForPerson("Ana's iPad");
    service->pauseForPerson("Ana's iPad");
    ASSERT_TRUE(waitForLog("agents paused: Ana's iPad is using the Mac"));
    const auto texts = logs();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "agents paused: Ana's iPad is using the Mac"), 1);

    clock->advance(500ms);
    const std::string pauseText =
        "A person is using this Mac from Ana's iPad, so agents may only look for now. Wait about 15 seconds without "
        "input from them, then try again.";
    EXPECT_EQ(callTool(*client, "click", R"({"x":10,"y":10})"), std::make_pair(pauseText, true));
    ASSERT_TRUE(waitForLog("agent \"Claude\": " + AgentAction(AgentAction::Click{10, 10}).summary(false) +
                           " failed: " + pauseText));
    EXPECT_EQ(callTool(*client, "list_apps", "{}"), std::make_pair(std::string("done"), false));

    // Every input event extends the pause to 15 seconds after it.
    clock->advance(10s);
    service->pauseForPerson("Ana's iPad");
    clock->advance(14s);
    EXPECT_TRUE(callTool(*client, "click", R"({"x":10,"y":10})").second);
    clock->advance(1s);
    EXPECT_EQ(callTool(*client, "click", R"({"x":10,"y":10})"), std::make_pair(std::string("done"), false));
    EXPECT_EQ(toolbox->performed.size(), 2u);  // the listing and the last click
}

TEST_F(AgentServiceTest, APauseWithNoAgentConnectedIsSilentButHolds) {
    startService();
    service->pauseForPerson("Mac mini");
    EXPECT_TRUE(service->pausedReason());
    auto client = admitted(claude);
    EXPECT_TRUE(callTool(*client, "type_text", R"({"text":"hi"})").second);
    for (const auto& text : logs()) EXPECT_EQ(text.find("agents paused"), std::string::npos);
    clock->advance(15s);
    EXPECT_FALSE(service->pausedReason());
}

TEST_F(AgentServiceTest, ADevicesNameCannotForgeALogLine) {
    startService();
    auto client = admitted(claude);
    service->pauseForPerson("Ana\nagents turned off");
    EXPECT_TRUE(waitForLog("agents paused: Ana\xEF\xBF\xBD" "agents turned off is using the Mac"));
    EXPECT_EQ(service->pausedReason()->find('\n'), std::string::npos);
}

TEST_F(AgentServiceTest, ToolCallsAreLoggedWithTypedTextOnlyWhenAllowed) {
    startService();
    auto client = admitted(claude);
    const AgentAction typing = AgentAction::TypeText{"secret words"};

    EXPECT_FALSE(callTool(*client, "type_text", R"({"text":"secret words"})").second);
    EXPECT_TRUE(waitForLog("agent \"Claude\": " + typing.summary(false)));
    *includeText = true;
    EXPECT_FALSE(callTool(*client, "type_text", R"({"text":"secret words"})").second);
    EXPECT_TRUE(waitForLog("agent \"Claude\": " + typing.summary(true)));

    const auto [text, isError] = callTool(*client, "no_such_tool", "{}");
    EXPECT_TRUE(isError);
    EXPECT_TRUE(waitForLog("agent \"Claude\": no_such_tool failed: " + text));
    EXPECT_EQ(display->prepared, 2);  // the display is readied before every action
}

TEST_F(AgentServiceTest, AnAgentThatReadsNoneOfItsRepliesIsEndedOnceTooManyWait) {
    startService();
    toolbox->png = Bytes(4 * 1024 * 1024, 0x89);
    auto client = admitted(claude);
    // Each reply carries the picture in base64, a third larger: twenty of them are far beyond the bound.
    for (int i = 0; i < 20; ++i)
        client->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"screenshot"}})");
    ASSERT_TRUE(waitForLog("agent \"Claude\" disconnected", 120s));
    const auto lines = logs();
    const auto reason = std::find(lines.begin(), lines.end(),
                                  "agents: ended the session of \"Claude\": more than 64 MiB of replies waited unread");
    ASSERT_NE(reason, lines.end());
    EXPECT_EQ(*std::next(reason), "agent \"Claude\" disconnected");
    EXPECT_TRUE(client->seesEnd(60s));
}

TEST(AgentServiceStart, AListenerThatCannotStartIsLoggedOnce) {
    testing::TempFolder temp;
    const std::filesystem::path folder = temp.path();
    AgentTokens tokens(folder);
    AgentService::Environment environment;
    environment.tokens = &tokens;
    environment.socketPath = (folder / std::string(120, 'x')).string();
    environment.makeToolbox = [](AgentToolboxHooks hooks) { return std::make_shared<GatedToolbox>(std::move(hooks)); };
    auto service = AgentService::make(true, false, [] { return false; }, environment);
    std::vector<std::string> logged;
    service->onEvent = [&](const AgentEvent& event) {
        if (const auto* log = event.as<AgentEvent::Log>()) logged.push_back(log->text);
    };
    service->start();
    EXPECT_EQ(logged, std::vector<std::string>{"agents: socket path is too long: " + environment.socketPath});
    EXPECT_EQ(service->serverVersion(), "dev");
}

} // namespace
} // namespace quillmoor
