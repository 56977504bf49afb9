#include "Vantory_Server/ui/tests/WindowFixture.hpp"

namespace quillmoor::test {

WindowFixture::WindowFixture() { defaults.set("serverEnabled", false); }

WindowFixture::~WindowFixture() { model.reset(); }

HostModel::Environment WindowFixture::environment() {
    HostModel::Environment environment;
    environment.defaults = &defaults;
    environment.clock = clock;
    environment.pairedClients = pairedClients;
    environment.agentTokens = &agentTokens;
    environment.network = std::make_shared<HostNetwork>(interfaces);
    environment.isGranted = [](Permission permission) { return permission != Permission::fullDiskAccess; };
    environment.computerName = [] { return std::optional<std::string>("Anna’s Mac"); };
    environment.loginItem = std::make_shared<LoginItem>("vantory-server", "Vantory Server",
                                                        "/opt/Vantory Server/vantory-server",
                                                        folder.path() / "autostart");
    environment.agents.socketPath = (folder.path() / "agent.sock").string();
    environment.agents.makeToolbox = [](AgentToolboxHooks) { return std::make_shared<testing::IdleToolbox>(); };
    environment.shellPath = "/bin/sh";
    return environment;
}

HostModel& WindowFixture::start(HostModel::Environment environment) {
    model = std::make_unique<HostModel>(std::move(environment));
    EXPECT_TRUE(testing::processUntil(
        [&] { return model->computerName() == "Anna’s Mac" && !model->permissions().empty(); }));
    return *model;
}

PairedClient WindowFixture::pair(const std::string& name, std::optional<Date> lastSeen) {
    std::optional<PairedClient> client = pairedClients->issue(name);
    EXPECT_TRUE(client.has_value());
    client->pairedAt = ago(3 * 86'400);
    client->lastSeen = lastSeen;
    return *client;
}

ViewerSnapshot WindowFixture::viewerOf(const PairedClient& client, SessionPurpose purpose, Date since,
                                       std::optional<std::string> platform) {
    return {Uuid::random(), purpose, client.name, std::move(platform), client.id, since};
}

} // namespace quillmoor::test
