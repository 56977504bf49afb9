#include "protocol/pairing/AuthProof.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "protocol/wire/Hex.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quillmoor {
namespace {

Bytes counting(std::uint8_t from, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
    return out;
}

const std::string fingerprint = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const Bytes nonce = counting(0x00, 32);
const Bytes clientID = counting(0x01, 16);
const Bytes issuedKey(32, 0x42);

TEST(PairingCodeTest, NormaliseAndFormat) {
    struct Case {
        const char* typed;
        const char* normalised;
        const char* formatted;
    };
    for (const Case& c : {Case{"abcd-efgh-jkmn", "ABCDEFGHJKMN", "ABCD-EFGH-JKMN"}, Case{"o1il u", "0111V", "0111-V"},
                          Case{"ab_c.d!é😀ef", "ABCDEF", "ABCD-EF"}, Case{"", "", ""}, Case{"-- _", "", ""},
                          Case{"ABCDEFGHJKMNP", "ABCDEFGHJKMNP", "ABCD-EFGH-JKMN-P"}}) {
        EXPECT_EQ(PairingCode::normalise(c.typed), c.normalised) << c.typed;
        EXPECT_EQ(PairingCode::formatted(c.typed), c.formatted) << c.typed;
    }
    EXPECT_TRUE(PairingCode::isWellFormed("abcd efgh jkmn"));
    EXPECT_FALSE(PairingCode::isWellFormed("ABCDEFGHJKMNP"));
    EXPECT_FALSE(PairingCode::isWellFormed("ABCDEFGHJKM"));
}

TEST(PairingCodeTest, GeneratedCodesAreCanonical) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string code = PairingCode::generate();
        ASSERT_EQ(code.size(), PairingCode::length);
        EXPECT_EQ(code.find_first_not_of(PairingCode::alphabet), std::string::npos) << code;
        EXPECT_EQ(PairingCode::normalise(code), code);
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(AuthProofTest, IndependentlyComputedVectors) {
    const Bytes key = AuthProof::pairingKey("ABCDEFGHJKMN", fingerprint);
    EXPECT_EQ(Hex::lowercase(key), "657c3365dbb670c3b09f8e650f6050ee355ec74faeb61b7c1a724a9692b0f9d7");
    EXPECT_EQ(Hex::lowercase(AuthProof::hostPairing(key, nonce, fingerprint)),
              "df18f7ae39a4211b31cebe4c30cef86f9f801abc6068e54b9f3aa7a970d84b33");
    EXPECT_EQ(Hex::lowercase(AuthProof::clientPairing(key, nonce, fingerprint, "Test iPad")),
              "ce787bac25013b07becdac9463d1bee2b9856a4aaa186bf1823766871e37ec8a");
    EXPECT_EQ(Hex::lowercase(AuthProof::resume(issuedKey, nonce, fingerprint, clientID)),
              "586d37f6f3e27cfb34adfa3dee8ca2c700165e192ea12eeaa2424d35aec3a56f");
    EXPECT_EQ(AuthProof::pairingKey("abcd efgh jkmn", fingerprint), key);
}

TEST(AuthProofTest, MacInputIsLengthPrefixed) {
    const Bytes input = AuthProof::macInput(AuthProof::hostLabel, {nonce, bytesOf(fingerprint)});
    ASSERT_EQ(input.size(), 125u);
    EXPECT_EQ(Bytes(input.begin(), input.begin() + 4), (Bytes{0, 0, 0, 0x11}));
    EXPECT_EQ(textOf(ByteView(input).subspan(4, 17)), "quillmoor-host-v1");
    EXPECT_EQ(Bytes(input.begin() + 21, input.begin() + 25), (Bytes{0, 0, 0, 0x20}));
    EXPECT_EQ(Bytes(input.begin() + 57, input.begin() + 61), (Bytes{0, 0, 0, 0x40}));
    // Moving a byte across a field boundary must change the input.
    EXPECT_NE(AuthProof::macInput("l", {bytesOf("ab"), bytesOf("c")}), AuthProof::macInput("l", {bytesOf("a"), bytesOf("bc")}));
}

TEST(AuthProofTest, EveryBoundFieldChangesTheProof) {
    const Bytes key = AuthProof::pairingKey("ABCDEFGHJKMN", fingerprint);
    const Bytes pairing = AuthProof::clientPairing(key, nonce, fingerprint, "Test iPad");
    const Bytes resume = AuthProof::resume(issuedKey, nonce, fingerprint, clientID);
    Bytes otherNonce = nonce;
    otherNonce[31] ^= 1;
    std::string otherFingerprint = fingerprint;
    otherFingerprint[0] = '1';
    Bytes otherID = clientID;
    otherID[0] ^= 1;
    EXPECT_NE(AuthProof::clientPairing(key, otherNonce, fingerprint, "Test iPad"), pairing);
    EXPECT_NE(AuthProof::clientPairing(key, nonce, otherFingerprint, "Test iPad"), pairing);
    EXPECT_NE(AuthProof::clientPairing(key, nonce, fingerprint, "Test iPaD"), pairing);
    EXPECT_NE(AuthProof::resume(issuedKey, otherNonce, fingerprint, clientID), resume);
    EXPECT_NE(AuthProof::resume(issuedKey, nonce, otherFingerprint, clientID), resume);
    EXPECT_NE(AuthProof::resume(issuedKey, nonce, fingerprint, otherID), resume);
    EXPECT_NE(AuthProof::pairingKey("ABCDEFGHJKMN", otherFingerprint), key);
}

TEST(AuthProofTest, VerifyComparesWholeStrings) {
    const Bytes proof = AuthProof::resume(issuedKey, nonce, fingerprint, clientID);
    EXPECT_TRUE(AuthProof::verify(proof, proof));
    EXPECT_FALSE(AuthProof::verify(proof, Bytes(proof.begin(), proof.end() - 1)));
    Bytes lastDiffers = proof;
    lastDiffers[31] ^= 0x80;
    EXPECT_FALSE(AuthProof::verify(lastDiffers, proof));
    EXPECT_TRUE(AuthProof::verify(Bytes{}, Bytes{}));
    const Bytes a = AuthProof::nonce(32), b = AuthProof::nonce(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quillmoor
