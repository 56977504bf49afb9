// A person's day with the host, from launch to quitting, and their device pairing, coming back and being
// forgotten. The steps follow the day in order; each leaves the host as the next one expects it.

#include "Vantory_Server/endtoend/HostEndToEnd.hpp"
#include "core/terminal/TerminalService.hpp"
#include "protocol/messages/AuthError.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/pairing/PairingCode.hpp"

namespace quillmoor::testing {
namespace {

TEST_F(HostEndToEnd, ADayOfTheHost) {
    model = std::make_unique<HostModel>(environment());

    // 1. Launch: running, with the host key and the listening line first.
    ASSERT_EQ(model->status(), HostStatus::running());
    ASSERT_TRUE(model->fingerprint());
    EXPECT_EQ(model->fingerprint()->size(), 64u);
    EXPECT_EQ(model->fingerprint()->find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(processUntil([&] { return model->log().size() >= 2; }));
    EXPECT_EQ(model->log()[0].text, "host key " + HostIdentity::shortForm(*model->fingerprint()));
    EXPECT_EQ(model->log()[1].text, listeningLine());
    EXPECT_TRUE(logHas(*model, "no clients are paired yet; pair one to connect"));
    EXPECT_FALSE(logHas(*model, "no Accessibility permission: input from clients will be ignored"));

    // 2. A pairing code: twelve symbols, the window's line, and a URL that carries port, code and key.
    model->newPairingCode();
    ASSERT_TRUE(model->pairingCode());
    EXPECT_TRUE(PairingCode::isWellFormed(*model->pairingCode()));
    EXPECT_EQ(model->pairingCode()->size(), PairingCode::length);
    ASSERT_TRUE(awaitLine("pairing window open for 3 minutes"));
    const std::string url = model->pairingURL().value_or("");
    EXPECT_NE(url.find("&port=" + std::to_string(port) + "&"), std::string::npos) << url;
    EXPECT_NE(url.find("&code=" + *model->pairingCode() + "&"), std::string::npos) << url;
    EXPECT_NE(url.find("&fp=" + *model->fingerprint()), std::string::npos) << url;

    // 15. A settings change gives a fresh engine on the same port.
    const auto before = model->engine();
    HostConfiguration changed = model->configuration();
    changed.fps = 30;
    model->setConfiguration(changed);
    ASSERT_EQ(model->status(), HostStatus::running());
    EXPECT_NE(model->engine(), before);
    EXPECT_EQ(model->engine()->configuration().port, port);
    ASSERT_TRUE(processUntil([&] { return lineCount(listeningLine()) == 2; }));

    // 16. Quitting: the agent socket is gone, no shell is left, and the engine's last word is "stopped".
    const auto socket = folder.path() / "agent.sock";
    ASSERT_TRUE(std::filesystem::exists(socket));
    model->prepareToQuit();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(model->terminals()->count(), 0u);
    ASSERT_TRUE(processUntil([&] { return !model->log().empty() && model->log().back().text == "stopped"; }));
}

TEST_F(HostEndToEnd, ADevicePairsComesBackAndIsForgotten) {
    ASSERT_NO_FATAL_FAILURE(launch());

    // 3. Pairing with the code as a person types it: the device gets its id and key and starts viewing.
    model->newPairingCode();
    const std::string code = model->pairingCode().value_or("");
    auto viewer = connect(keys, SessionPurpose::display, typedByAPerson(code));
    const auto paired = verdict(*viewer);
    ASSERT_TRUE(paired && paired->accepted);
    ASSERT_TRUE(paired->issuedClientID && paired->issuedKey);
    ASSERT_TRUE(processUntil([&] { return model->pairedClients().size() == 1; }));
    const PairedClient client = model->pairedClients().front();
    EXPECT_EQ(client.id, *paired->issuedClientID);
    EXPECT_EQ(client.name, deviceName);
    EXPECT_TRUE(awaitLine("paired " + deviceName + " (" + client.shortID() + ")"));
    EXPECT_TRUE(awaitLine("viewer connected: " + deviceName + " (1 total)"));
    EXPECT_TRUE(processUntil([&] { return !model->pairingCode(); })) << "a used code is no longer shown";

    // A second device with the same code gets nowhere: the code was used up, so the host no longer offers
    // pairing and the device's own side of the handshake refuses to answer.
    DeviceKeys otherKeys;
    std::mutex refusalLock;
    std::optional<AuthError> refusal;
    auto other = TestDevice::connect(port, otherKeys, SessionPurpose::display,
                                     [&](const AuthChallenge& challenge, const std::string& presented) {
                                         try {
                                             return std::optional(Authenticator::respond(
                                                 challenge, presented, "Tablet", loopbackHost, typedByAPerson(code),
                                                 SessionPurpose::display, otherKeys.credentials()));
                                         } catch (const AuthError& error) {
                                             std::lock_guard guard(refusalLock);
                                             refusal = error;
                                             return std::optional<AuthResponse>();
                                         }
                                     });
    ASSERT_TRUE(processUntil([&] {
        std::lock_guard guard(refusalLock);
        return refusal.has_value();
    }));
    EXPECT_EQ(refusal->kind(), AuthError::Kind::pairingNotOffered);
    other.reset();
    EXPECT_EQ(model->pairedClients().size(), 1u);
    EXPECT_EQ(pairedClients->failures(), 0) << "nothing reached the host to count against it";

    // 4. The device drops its connection and comes back with the key it was issued.
    viewer->cancel();
    ASSERT_TRUE(awaitLine("viewer disconnected: " + deviceName + " (0 remain)"));
    auto resumed = connect(keys, SessionPurpose::display);
    const auto again = verdict(*resumed);
    ASSERT_TRUE(again && again->accepted);
    EXPECT_FALSE(again->issuedClientID || again->issuedKey) << "a resume issues nothing";
    EXPECT_TRUE(awaitLine(deviceName + " (" + client.shortID() + ") authenticated"));
    EXPECT_TRUE(processUntil([&] { return lineCount("viewer connected: " + deviceName + " (1 total)") == 2; }));

    // 14. Ending the session from the host closes the device's connection.
    ASSERT_TRUE(processUntil([&] { return model->viewerOfClient(client.id).has_value(); }));
    model->endSession(*model->viewerOfClient(client.id));
    EXPECT_TRUE(processUntil([&] { return resumed->hasEnded(); }));
    EXPECT_TRUE(processUntil([&] { return lineCount("viewer disconnected: " + deviceName + " (0 remain)") == 2; }));

    // Forgetting the device closes what it still has open, and it can no longer come back.
    auto browsing = connect(keys, SessionPurpose::files);
    ASSERT_TRUE(verdict(*browsing) && browsing->result()->accepted);
    ASSERT_TRUE(awaitLine(deviceName + " connected to browse files"));
    model->removePairedClient(client);
    EXPECT_TRUE(model->pairedClients().empty());
    EXPECT_TRUE(processUntil([&] { return browsing->hasEnded(); }));
    EXPECT_TRUE(awaitLine(deviceName + " stopped browsing files"));
    auto forgotten = connect(keys, SessionPurpose::display);
    const auto refused = verdict(*forgotten);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted);
    EXPECT_EQ(refused->reason, "this client is not paired");
    EXPECT_TRUE(awaitLine("rejected " + deviceName + ": unknown client"));
}

} // namespace
} // namespace quillmoor::testing
