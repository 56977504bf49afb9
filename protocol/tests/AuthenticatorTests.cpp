#include "platform/runtime/ManualClock.hpp"
#include "protocol/messages/AuthError.hpp"
#include "protocol/pairing/AuthProof.hpp"
#include "protocol/pairing/Authenticator.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/PairedClients.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

const std::string hostFingerprint(64, 'f');
const std::string hostName = "studio.local";
const std::string code = "ABCDEFGHJKMN";

// Host and device in one process, every message passing through its wire encoding.
class AuthenticatorTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    PairedClients pairing{"paired-clients", temp.path() / "host", clock};
    ClientCredentials credentials{"client-credentials", temp.path() / "device"};

    AuthChallenge challenge() {
        return AuthChallenge::decode(Authenticator::challenge(hostFingerprint, pairing).encoded());
    }

    AuthResponse respond(const AuthChallenge& c, const std::string& name, std::optional<std::string> typed,
                         SessionPurpose purpose = SessionPurpose::display) {
        return AuthResponse::decode(
            Authenticator::respond(c, hostFingerprint, name, hostName, typed, purpose, credentials).encoded());
    }

    Authenticator::HostOutcome verify(const AuthResponse& response, const AuthChallenge& c) {
        auto outcome = Authenticator::verify(response, c, hostFingerprint, pairing);
        outcome.result = AuthResult::decode(outcome.result.encoded());
        return outcome;
    }

    // One whole exchange; returns the host's outcome after the device has taken the result.
    Authenticator::HostOutcome exchange(const std::string& name, std::optional<std::string> typed,
                                        std::optional<AuthError>* deviceError = nullptr) {
        const AuthChallenge c = challenge();
        auto outcome = verify(respond(c, name, typed), c);
        try {
            Authenticator::accept(outcome.result, c, hostName, credentials);
        } catch (const AuthError& error) {
            if (deviceError) *deviceError = error;
        }
        return outcome;
    }
};

TEST_F(AuthenticatorTest, PairResumeRevokeRefused) {
    pairing.beginPairing("abcd-efgh-jkmn");
    const auto paired = exchange("Test iPad", "abcd efgh jkmn");
    ASSERT_TRUE(paired.result.accepted);
    ASSERT_TRUE(paired.client.has_value());
    const std::string id = paired.client->shortID();
    EXPECT_EQ(paired.note, "paired Test iPad (" + id + ")");
    EXPECT_EQ(paired.result.issuedClientID, paired.client->id);
    EXPECT_EQ(paired.result.issuedKey, paired.client->key);
    EXPECT_FALSE(pairing.activePairingCode().has_value());
    const auto stored = credentials.credential(hostName);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, (StoredCredential{paired.client->id, paired.client->key, hostFingerprint}));

    const auto resumed = exchange("Renamed iPad", std::nullopt);
    EXPECT_EQ(resumed.result, (AuthResult{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(resumed.note, "Test iPad (" + id + ") authenticated");
    EXPECT_TRUE(pairing.client(paired.client->id)->lastSeen.has_value());

    ASSERT_TRUE(pairing.revoke(id).has_value());
    std::optional<AuthError> deviceError;
    const auto refused = exchange("Test iPad", std::nullopt, &deviceError);
    EXPECT_EQ(refused.result, AuthResult::refused("this client is not paired"));
    EXPECT_FALSE(refused.client.has_value());
    EXPECT_EQ(refused.note, "rejected Test iPad: unknown client");
    ASSERT_TRUE(deviceError.has_value());
    EXPECT_EQ(*deviceError, AuthError::rejected("this client is not paired"));
    EXPECT_STREQ(deviceError->what(), "the host refused this client: this client is not paired");
}

TEST_F(AuthenticatorTest, PairingRefusals) {
    // No window open: the device refuses before sending anything, and a forged answer is refused by the host.
    const AuthChallenge closed = challenge();
    EXPECT_FALSE(closed.pairingOffered);
    EXPECT_FALSE(closed.hostPairingProof.has_value());
    EXPECT_THROW(respond(closed, "iPad", code), AuthError);
    const AuthResponse forged(AuthResponse::Mode::pair, std::nullopt, "iPad", Bytes(32, 0), std::nullopt);
    auto outcome = verify(forged, closed);
    EXPECT_EQ(outcome.result, AuthResult::refused("this host is not accepting pairings"));
    EXPECT_EQ(outcome.note, "rejected iPad: no pairing window open");

    // A wrong code: the device made its proof with another code, so the host proof check is skipped by
    // building the response directly as a guessing device would.
    pairing.beginPairing(code);
    const AuthChallenge open = challenge();
    const Bytes guessKey = AuthProof::pairingKey("ZZZZZZZZZZZZ", hostFingerprint);
    const AuthResponse guess(AuthResponse::Mode::pair, std::nullopt, "iPad",
                             AuthProof::clientPairing(guessKey, open.nonce, hostFingerprint, "iPad"), std::nullopt);
    outcome = verify(guess, open);
    EXPECT_EQ(outcome.result, AuthResult::refused("wrong pairing code"));
    EXPECT_EQ(outcome.note, "rejected iPad: wrong code");
    EXPECT_EQ(pairing.failures(), 1);

    // Within the lockout even the right code is refused, and the attempt is not counted.
    const AuthChallenge during = challenge();
    outcome = verify(respond(during, "iPad", code), during);
    EXPECT_EQ(outcome.result, AuthResult::refused("too many attempts, wait a moment"));
    EXPECT_EQ(outcome.note, "rejected iPad: locked out");
    EXPECT_EQ(pairing.failures(), 1);

    clock->advance(1s);
    const auto paired = exchange("iPad", code);
    EXPECT_TRUE(paired.result.accepted);
    EXPECT_EQ(pairing.failures(), 0);

    // The window served one pairing: a second device with the same code is refused.
    const AuthChallenge after = challenge();
    EXPECT_FALSE(after.pairingOffered);
    outcome = verify(AuthResponse(AuthResponse::Mode::pair, std::nullopt, "Mac",
                                  AuthProof::clientPairing(AuthProof::pairingKey(code, hostFingerprint), after.nonce,
                                                           hostFingerprint, "Mac"),
                                  std::nullopt),
                     after);
    EXPECT_EQ(outcome.result, AuthResult::refused("this host is not accepting pairings"));
}

TEST_F(AuthenticatorTest, WindowExpiryStopsOfferingPairing) {
    pairing.beginPairing(code);
    const AuthChallenge early = challenge();
    EXPECT_TRUE(early.pairingOffered);
    EXPECT_EQ(early.hostPairingProof,
              AuthProof::hostPairing(AuthProof::pairingKey(code, hostFingerprint), early.nonce, hostFingerprint));
    clock->advance(PairedClients::pairingWindow);
    // An answer to the earlier challenge arriving after expiry is refused too.
    const auto late = verify(respond(early, "iPad", code), early);
    EXPECT_EQ(late.result, AuthResult::refused("this host is not accepting pairings"));
    EXPECT_FALSE(challenge().pairingOffered);
}

TEST_F(AuthenticatorTest, ResumeRefusalsLeaveTheLockoutAlone) {
    pairing.beginPairing(code);
    ASSERT_TRUE(exchange("iPad", code).result.accepted);

    const AuthChallenge c = challenge();
    AuthResponse withoutID = respond(c, "iPad", std::nullopt);
    withoutID.clientID.reset();
    auto outcome = verify(withoutID, c);
    EXPECT_EQ(outcome.result, AuthResult::refused("this client is not paired"));
    EXPECT_EQ(outcome.note, "rejected iPad: unknown client");

    StoredCredential stolen = *credentials.credential(hostName);
    stolen.key = Bytes(32, 0x42);
    credentials.save(stolen, hostName);
    outcome = verify(respond(c, "iPad", std::nullopt), c);
    EXPECT_EQ(outcome.result, AuthResult::refused("bad credential"));
    EXPECT_EQ(outcome.note, "rejected iPad: bad credential");
    EXPECT_EQ(pairing.failures(), 0);
    EXPECT_FALSE(pairing.isLockedOut());
}

TEST_F(AuthenticatorTest, FailedSaveOfANewDeviceRefusesAndKeepsTheWindowOpen) {
    pairing.beginPairing(code);
    std::filesystem::create_directories(pairing.fileURL() / "blocked");
    std::optional<AuthError> deviceError;
    const auto outcome = exchange("iPad", code, &deviceError);
    EXPECT_FALSE(outcome.result.accepted);
    EXPECT_FALSE(outcome.result.issuedKey.has_value());
    EXPECT_FALSE(outcome.client.has_value());
    EXPECT_EQ(outcome.note, "rejected iPad: could not save the pairing");
    ASSERT_TRUE(deviceError.has_value());
    EXPECT_EQ(deviceError->kind(), AuthError::Kind::rejected);
    EXPECT_FALSE(credentials.credential(hostName).has_value());
    EXPECT_EQ(pairing.activePairingCode(), code);

    std::filesystem::remove_all(pairing.fileURL());
    EXPECT_TRUE(exchange("iPad", code).result.accepted);
}

TEST_F(AuthenticatorTest, DeviceChosenNamesAreLoggedWithoutControlCharacters) {
    pairing.beginPairing(code);
    const auto outcome = exchange("iPad\nrejected Mac: wrong code", code);
    ASSERT_TRUE(outcome.result.accepted);
    EXPECT_EQ(outcome.note.find('\n'), std::string::npos);
    EXPECT_EQ(outcome.note, "paired iPad\xEF\xBF\xBDrejected Mac: wrong code (" + outcome.client->shortID() + ")");
    EXPECT_EQ(outcome.client->name, "iPad\nrejected Mac: wrong code");
}

TEST_F(AuthenticatorTest, DeviceChecksBeforeSendingAnything) {
    pairing.beginPairing(code);
    const AuthChallenge c = challenge();
    struct Case {
        const char* name;
        AuthChallenge challenge;
        std::string presented;
        std::optional<std::string> typed;
        AuthError expected;
    };
    AuthChallenge withoutProof = c;
    withoutProof.hostPairingProof.reset();
    AuthChallenge notOffered = c;
    notOffered.pairingOffered = false;
    const std::vector<Case> cases{
        {"relayed, pairing", c, std::string(64, 'e'), code, AuthError::fingerprintMismatch()},
        {"relayed, resuming", c, std::string(64, 'e'), std::nullopt, AuthError::fingerprintMismatch()},
        {"no credential", c, hostFingerprint, std::nullopt, AuthError::notPaired(hostName)},
        {"short code first", withoutProof, hostFingerprint, "ABCDEFGHJKM", AuthError::malformedCode()},
        {"no host proof", withoutProof, hostFingerprint, code, AuthError::pairingNotOffered()},
        {"not offered", notOffered, hostFingerprint, code, AuthError::pairingNotOffered()},
        {"host does not know the code", c, hostFingerprint, "ZZZZ-ZZZZ-ZZZZ", AuthError::hostFailedItsOwnProof()},
    };
    for (const Case& k : cases) {
        try {
            Authenticator::respond(k.challenge, k.presented, "iPad", hostName, k.typed, SessionPurpose::display,
                                   credentials);
            ADD_FAILURE() << k.name << ": no error";
        } catch (const AuthError& error) {
            EXPECT_EQ(error, k.expected) << k.name << ": " << error.what();
        }
    }
}

TEST_F(AuthenticatorTest, PurposeTravelsWithTheResponse) {
    pairing.beginPairing(code);
    const AuthChallenge c = challenge();
    EXPECT_FALSE(respond(c, "iPad", code, SessionPurpose::display).purposeName.has_value());
    EXPECT_EQ(respond(c, "iPad", code, SessionPurpose::files).purposeName, "files");
    ASSERT_TRUE(exchange("iPad", code).result.accepted);
    EXPECT_EQ(respond(challenge(), "iPad", std::nullopt, SessionPurpose::display).purposeName, "display");
    EXPECT_EQ(respond(challenge(), "iPad", std::nullopt, SessionPurpose::terminal).purpose(), SessionPurpose::terminal);
}

TEST_F(AuthenticatorTest, AcceptStoresOnlyIssuedCredentialsAndReportsRefusals) {
    const AuthChallenge c{Bytes(32, 1), false, hostFingerprint, std::nullopt};
    Authenticator::accept(AuthResult{true, std::nullopt, std::nullopt, std::nullopt}, c, hostName, credentials);
    EXPECT_FALSE(credentials.credential(hostName).has_value());
    try {
        Authenticator::accept(AuthResult{false, std::nullopt, std::nullopt, std::nullopt}, c, hostName, credentials);
        FAIL() << "a refusal was taken";
    } catch (const AuthError& error) {
        EXPECT_STREQ(error.what(), "the host refused this client: no reason given");
    }
}

} // namespace
} // namespace quillmoor
