// The whole road an agent takes: the real bridge binary, the real socket and the agent service with real
// credential files.

#include "testing/bridge/BridgeProcess.hpp"

#include "Vantory_Server/agents/AgentService.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quillmoor::testing {
namespace {

const std::string bridgePath = QUILLMOOR_MCP_EXECUTABLE;

class IdleToolbox final : public AgentToolbox {
public:
    ScreenSpace screenSpace() override { return ScreenSpace{1280, 800}; }
    void perform(const AgentAction&, std::stop_token, PerformDone done) override { done(std::nullopt, nullptr); }
    void screenshot(ScreenshotDone done) override { done(AgentScreenshot{Bytes{1, 2, 3}, {1280, 800}}, nullptr); }
};

class AgentRoad : public ::testing::Test {
protected:
    void SetUp() override {
        tokens = std::make_unique<AgentTokens>(folder.path());
        agent = tokens->issue("Road");
        AgentService::Environment environment;
        environment.tokens = tokens.get();
        environment.socketPath = socket();
        environment.makeToolbox = [](AgentToolboxHooks) { return std::make_shared<IdleToolbox>(); };
        service = AgentService::make(true, false, [] { return false; }, environment);
        service->onEvent = [lists = lists](const AgentEvent& event) {
            if (const auto* list = event.as<AgentEvent::SessionsChanged>()) lists->add(list->sessions);
        };
        service->start();
    }

    void TearDown() override {
        service->closeAllSessions();
        service->listener()->stop();
    }

    std::string socket() const { return folder.path() + "/agent.sock"; }

    std::map<std::string, std::string> environmentWith(const std::string& token) const {
        return {{"QUILLMOOR_AGENT_TOKEN", token}, {"QUILLMOOR_AGENT_SOCKET", socket()}};
    }

    std::vector<AgentSessionSnapshot> sessionsOnceThereAre(std::size_t count) {
        EXPECT_TRUE(lists->waitUntil([&](const auto& all) { return !all.empty() && all.back().size() == count; }))
            << "no report of " << count << " sessions";
        const auto all = lists->all();
        return all.empty() ? std::vector<AgentSessionSnapshot>{} : all.back();
    }

public:
    SocketFolder folder;
    std::unique_ptr<AgentTokens> tokens;
    AgentTokens::Issued agent;
    std::shared_ptr<AgentService> service;

    // Every list of sessions the service reported. Held by the event handler, which may still run from the
    // service's queues as a test ends.
    std::shared_ptr<Recorder<std::vector<AgentSessionSnapshot>>> lists =
        std::make_shared<Recorder<std::vector<AgentSessionSnapshot>>>();
};

TEST_F(AgentRoad, AWelcomedAgentTalksMcpThroughTheBridge) {
    BridgeProcess bridge(bridgePath, environmentWith(agent.token));
    bridge.writeInput("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    const std::string pong = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
    EXPECT_EQ(bridge.readOutput(pong.size()), pong);
    bridge.closeInput();
    const auto result = bridge.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
}

TEST_F(AgentRoad, EndingTheSessionInTheHostEndsTheBridge) {
    BridgeProcess bridge(bridgePath, environmentWith(agent.token));
    bridge.writeInput("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_FALSE(bridge.readOutput(1).empty());  // welcomed and relaying
    const auto connected = sessionsOnceThereAre(1);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].name, "Road");
    service->endSession(connected[0].id);
    const auto result = bridge.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "quillmoor-mcp: Vantory Server ended the session.\n");
}

struct RefusalCase {
    const char* name;
    std::function<std::string(AgentRoad&)> prepare;  // returns the token to present
    std::string standardError;
};

class AgentRoadRefusal : public AgentRoad, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AgentRoadRefusal, TheAgentReadsTheHostsSentence) {
    const std::string token = GetParam().prepare(*this);
    const auto result = runBridge(bridgePath, environmentWith(token));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, GetParam().standardError);
    EXPECT_EQ(result.standardOutput, "");
}

const std::string unknownTokenText =
    "quillmoor-mcp: Vantory Server does not know this token. It may have been removed; add the agent again in "
    "Settings ▸ Agents.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRoadRefusal,
    ::testing::Values(
        RefusalCase{"WrongToken",
                    [](AgentRoad& road) {
                        std::string token = road.agent.token;
                        token.back() = token.back() == 'A' ? 'B' : 'A';
                        return token;
                    },
                    unknownTokenText},
        RefusalCase{"RevokedToken",
                    [](AgentRoad& road) {
                        road.tokens->revoke(road.agent.credential.id);
                        return road.agent.token;
                    },
                    unknownTokenText},
        RefusalCase{"AgentsOff",
                    [](AgentRoad& road) {
                        road.service->setEnabled(false);
                        return road.agent.token;
                    },
                    "quillmoor-mcp: Agents are turned off in Vantory Server ▸ Settings ▸ Agents.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmoor::testing
