// A running agent service for the conformance check: a private support folder, one issued agent, agents
// allowed, and a toolbox that does nothing. It prints {"socket": <path>, "token": <token>, "versions": [the MCP
// protocol versions it supports]} on one line, serves until its standard input ends, then removes its folder.

#include "Vantory_Server/agents/AgentService.hpp"
#include "core/agents/AgentSocketListener.hpp"
#include "core/agents/AgentTokens.hpp"
#include "core/agents/AgentToolError.hpp"
#include "core/agents/AgentToolbox.hpp"
#include "core/agents/MCPServer.hpp"

#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

using namespace quillmoor;

class IdleToolbox final : public AgentToolbox {
public:
    ScreenSpace screenSpace() override { return ScreenSpace::forDisplay(1280, 800); }
    void perform(const AgentAction&, std::stop_token, PerformDone done) override { done(std::nullopt, nullptr); }
    void screenshot(ScreenshotDone done) override {
        done(std::nullopt, std::make_exception_ptr(AgentToolError::captureFailed("no screen in the test server")));
    }
};

} // namespace

int main() {
    char pattern[] = "/tmp/qconf.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path folder = pattern;

    int status = 0;
    {
        AgentTokens tokens(folder);
        const auto issued = tokens.issue("conformance");

        AgentService::Environment environment;
        environment.tokens = &tokens;
        environment.socketPath = (folder / "agent.sock").string();
        environment.makeToolbox = [](AgentToolboxHooks) { return std::make_shared<IdleToolbox>(); };
        auto service = AgentService::make(true, false, [] { return false; }, environment);
        service->onEvent = [](const AgentEvent& event) {
            if (const auto* log = event.as<AgentEvent::Log>()) std::cerr << "test server: " << log->text << "\n";
        };
        service->start();

        if (!service->listener()->isListening()) {
            status = 1;
        } else {
            Json ready = Json::object();
            ready["socket"] = environment.socketPath;
            ready["token"] = issued.token;
            ready["versions"] = Json::array();
            for (const auto version : MCPServer::protocolVersions) ready["versions"].push_back(std::string(version));
            std::cout << ready.dump() << std::endl;

            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
        }
        service->closeAllSessions();
        service->listener()->stop();
    }
    std::filesystem::remove_all(folder);
    return status;
}
