#include "Vantory_Server/ui/tests/WindowFixture.hpp"

namespace quillmoor::test {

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
