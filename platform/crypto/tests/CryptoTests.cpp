#include "platform/crypto/Certificate.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/P256Key.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/Sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor {
namespace {

Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::string hex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes range(std::uint8_t from, std::uint8_t to) {
    Bytes out;
    for (int b = from; b <= to; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A key whose Y coordinate starts with a zero byte, so unpadded exports are one byte short.
constexpr std::string_view shortYKey =
    "044bb1151a42cbbff982486e432fdb53d0b69b260cdcdceaaedc714c66b4c142f1002f82603fcf0b60c57ffe6d00a091208d9ed60ff6"
    "2428daa02a32e77ea2223ebef03f2b073471684a824e4f73728aaf6af9bd5c828b81c7a8c094aefd5765a0";

TEST(Sha256Test, PublishedVectors) {
    EXPECT_EQ(hex(Sha256::hash(text("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(Sha256::hmac(text("Jefe"), text("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const Bytes ikm(22, 0x0b);
    EXPECT_EQ(hex(Sha256::hkdf(ikm, range(0x00, 0x0c), range(0xf0, 0xf9), 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(hex(Sha256::hkdf(ikm, {}, {}, 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    EXPECT_THROW(Sha256::hkdf(ikm, {}, {}, 255 * 32 + 1), CryptoError);
}

TEST(SecureRandomTest, FillsWhatItIsAskedFor) {
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
    const Bytes a = SecureRandom::bytes(32), b = SecureRandom::bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(P256KeyTest, ExportImportRoundTripKeepsTheKey) {
    const P256Key key = P256Key::generate();
    const Bytes x963 = key.exportX963();
    ASSERT_EQ(x963.size(), P256Key::x963Size);
    EXPECT_EQ(x963[0], 0x04);
    const Bytes point = key.publicPoint();
    EXPECT_EQ(point, Bytes(x963.begin(), x963.begin() + 65));

    const P256Key again = P256Key::importX963(x963);
    EXPECT_EQ(again.exportX963(), x963);
    const Bytes message = text("signed part");
    EXPECT_TRUE(P256Key::verify(point, message, again.sign(message)));
    EXPECT_FALSE(P256Key::verify(point, text("another part"), again.sign(message)));
    EXPECT_FALSE(P256Key::verify(P256Key::generate().publicPoint(), message, key.sign(message)));
}

TEST(P256KeyTest, ShortCoordinateIsPaddedTo32Bytes) {
    const Bytes x963 = fromHex(shortYKey);
    ASSERT_EQ(x963[33], 0x00);
    const P256Key key = P256Key::importX963(x963);
    EXPECT_EQ(key.exportX963(), x963);
    EXPECT_EQ(key.publicPoint(), Bytes(x963.begin(), x963.begin() + 65));
    const Bytes message = text("m");
    EXPECT_TRUE(P256Key::verify(key.publicPoint(), message, key.sign(message)));
}

TEST(P256KeyTest, ImportRefusesWhatIsNotAKey) {
    Bytes good = P256Key::generate().exportX963();
    Bytes otherPoint = good;
    const Bytes foreign = P256Key::generate().publicPoint();
    std::copy(foreign.begin(), foreign.end(), otherPoint.begin());
    Bytes badPrefix = good;
    badPrefix[0] = 0x02;
    Bytes offCurve = good;
    offCurve[64] ^= 0x01;
    for (const Bytes& bytes : {Bytes{}, Bytes(good.begin(), good.end() - 1), badPrefix, otherPoint, offCurve})
        EXPECT_THROW(P256Key::importX963(bytes), CryptoError) << hex(bytes);
}

TEST(P256KeyTest, Pkcs8ExportIsDer) {
    const Bytes der = P256Key::generate().exportPkcs8Der();
    ASSERT_GT(der.size(), 100u);
    EXPECT_EQ(der[0], 0x30);
}

TEST(CertificateTest, RefusesGarbage) {
    EXPECT_FALSE(Certificate::parse(Bytes{}).has_value());
    EXPECT_FALSE(Certificate::parse(text("not a certificate")).has_value());
    EXPECT_FALSE(Certificate::parse(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}).has_value());
}

} // namespace
} // namespace quillmoor
