#include "protocol/messages/AuthChallenge.hpp"
#include "protocol/messages/AuthError.hpp"
#include "protocol/messages/AuthResponse.hpp"
#include "protocol/messages/AuthResult.hpp"
#include "protocol/wire/Json.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(AuthMessagesTest, ChallengeCarriesTheHostProofOnlyWhilePairingIsOffered) {
    const AuthChallenge closed{Bytes{1, 2, 3}, false, "ab", std::nullopt};
    EXPECT_EQ(textOf(closed.encoded()), R"({"nonce":"AQID","pairingOffered":false,"hostFingerprint":"ab"})");
    EXPECT_EQ(AuthChallenge::decode(closed.encoded()), closed);
    const AuthChallenge open{Bytes{1, 2, 3}, true, "ab", Bytes{0xff}};
    EXPECT_EQ(textOf(open.encoded()),
              R"({"nonce":"AQID","pairingOffered":true,"hostFingerprint":"ab","hostPairingProof":"/w=="})");
    EXPECT_EQ(AuthChallenge::decode(open.encoded()), open);
}

TEST(AuthMessagesTest, ResponseModesAndPurposes) {
    const AuthResponse pair(AuthResponse::Mode::pair, std::nullopt, "iPad", Bytes{9}, std::nullopt);
    EXPECT_EQ(textOf(pair.encoded()), R"({"mode":"pair","clientName":"iPad","proof":"CQ=="})");
    EXPECT_EQ(AuthResponse::decode(pair.encoded()), pair);
    const AuthResponse resume(AuthResponse::Mode::resume, Bytes{1}, "iPad", Bytes{9}, SessionPurpose::terminal);
    EXPECT_EQ(textOf(resume.encoded()),
              R"({"mode":"resume","clientID":"AQ==","clientName":"iPad","proof":"CQ==","purpose":"terminal"})");
    EXPECT_EQ(AuthResponse::decode(resume.encoded()), resume);

    struct Case {
        const char* purposeMember;
        std::optional<SessionPurpose> purpose;
    };
    for (const Case& c : {Case{"", SessionPurpose::display}, Case{R"(,"purpose":"files")", SessionPurpose::files},
                          Case{R"(,"purpose":"display")", SessionPurpose::display},
                          Case{R"(,"purpose":"Files")", std::nullopt}, Case{R"(,"purpose":"teleport")", std::nullopt}}) {
        const auto decoded = AuthResponse::decode(
            bytesOf(std::string(R"({"mode":"pair","clientName":"a","proof":"CQ==")") + c.purposeMember + "}"));
        EXPECT_EQ(decoded.purpose(), c.purpose) << c.purposeMember;
    }
}

TEST(AuthMessagesTest, ResponseDecodeFailures) {
    for (const char* text : {R"({"mode":"Pair","clientName":"a","proof":"CQ=="})",
                             R"({"mode":"pair","proof":"CQ=="})", R"({"mode":"pair","clientName":"a","proof":"!"})",
                             R"({"mode":"resume","clientID":7,"clientName":"a","proof":"CQ=="})",
                             R"({"mode":"pair","clientName":"a","proof":"CQ==","purpose":3})", "[]"})
        EXPECT_THROW(AuthResponse::decode(bytesOf(text)), JsonDecodeError) << text;
}

TEST(AuthMessagesTest, ResultRefusalHasOnlyAcceptedAndReason) {
    EXPECT_EQ(textOf(AuthResult::refused("wrong pairing code").encoded()),
              R"({"accepted":false,"reason":"wrong pairing code"})");
    const AuthResult issued{true, std::nullopt, Bytes{1}, Bytes{2}};
    EXPECT_EQ(textOf(issued.encoded()), R"({"accepted":true,"issuedClientID":"AQ==","issuedKey":"Ag=="})");
    EXPECT_EQ(AuthResult::decode(issued.encoded()), issued);
    EXPECT_THROW(AuthResult::decode(bytesOf(R"({"reason":"x"})")), JsonDecodeError);
}

TEST(AuthMessagesTest, ErrorTexts) {
    EXPECT_STREQ(AuthError::malformedCode().what(), "a pairing code is 12 characters");
    EXPECT_STREQ(AuthError::notPaired("studio.local").what(),
                 "not paired with studio.local. Run the host with --pair and enter the code it shows.");
    EXPECT_STREQ(AuthError::rejected("bad credential").what(), "the host refused this client: bad credential");
    EXPECT_STREQ(AuthError::pairingNotOffered().what(), "the host is not accepting pairings. Start it with --pair.");
    EXPECT_EQ(AuthError::rejected("x"), AuthError::rejected("x"));
    EXPECT_FALSE(AuthError::rejected("x") == AuthError::rejected("y"));
}

} // namespace
} // namespace quillmoor
