#include "protocol/tests/TestBytes.hpp"
#include "platform/crypto/Certificate.hpp"
#include "platform/crypto/P256Key.hpp"
#include "platform/crypto/Sha256.hpp"
#include "protocol/pairing/DerWriter.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/wire/Hex.hpp"
#include "testing/RunCommand.hpp"
#include "testing/HeardStoreNotices.hpp"
#include "testing/TestFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <regex>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::fileMode;
using testing::runCommand;
using testing::TempFolder;

/// The tool's answer with its complaints.
CommandResult run(const std::string& command) { return runCommand(command + " 2>&1"); }

using test::fromHex;

Bytes readBytes(const fs::path& path) {
    const std::string text = testing::fileText(path);
    return Bytes(text.begin(), text.end());
}

void writeBytes(const fs::path& path, const Bytes& bytes) { testing::writeText(path, std::string(bytes.begin(), bytes.end())); }

// Its Y coordinate starts with a zero byte.
const Bytes shortYKey = fromHex(
    "044bb1151a42cbbff982486e432fdb53d0b69b260cdcdceaaedc714c66b4c142f1002f82603fcf0b60c57ffe6d00a091208d9ed60ff6"
    "2428daa02a32e77ea2223ebef03f2b073471684a824e4f73728aaf6af9bd5c828b81c7a8c094aefd5765a0");

TEST(DerWriterTest, LengthsAndIntegersAreMinimal) {
    auto header = [](std::size_t length, std::size_t size) {
        const Bytes encoded = Der::element(0x04, Bytes(length));
        return Bytes(encoded.begin(), encoded.begin() + size);
    };
    EXPECT_EQ(header(0, 2), (Bytes{0x04, 0x00}));
    EXPECT_EQ(header(127, 2), (Bytes{0x04, 0x7F}));
    EXPECT_EQ(header(128, 3), (Bytes{0x04, 0x81, 0x80}));
    EXPECT_EQ(header(256, 4), (Bytes{0x04, 0x82, 0x01, 0x00}));
    EXPECT_EQ(header(65536, 5), (Bytes{0x04, 0x83, 0x01, 0x00, 0x00}));

    struct Case {
        Bytes magnitude;
        Bytes encoded;
    };
    for (const Case& c : {Case{{}, {0x02, 0x01, 0x00}}, Case{{0x00, 0x00, 0x01}, {0x02, 0x01, 0x01}},
                          Case{{0x7F}, {0x02, 0x01, 0x7F}}, Case{{0x80}, {0x02, 0x02, 0x00, 0x80}},
                          Case{{0x00, 0xFF, 0x01}, {0x02, 0x03, 0x00, 0xFF, 0x01}}})
        EXPECT_EQ(Der::unsignedInteger(c.magnitude), c.encoded) << Hex::lowercase(c.magnitude);
}

TEST(DerWriterTest, TimesAreUtcTimeUntil2049ThenGeneralized) {
    using namespace std::chrono;
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
    };
    struct Case {
        system_clock::time_point moment;
        std::uint8_t tag;
        const char* text;
    };
    for (const Case& c : {Case{at(2036, 3, 4, 5, 6, 7), 0x17, "360304050607Z"},
                          Case{at(1999, 12, 31, 23, 59, 59), 0x17, "991231235959Z"},
                          Case{at(2049, 12, 31, 23, 59, 59), 0x17, "491231235959Z"},
                          Case{at(2050, 1, 1, 0, 0, 0), 0x18, "20500101000000Z"}}) {
        const Bytes encoded = Der::time(c.moment);
        EXPECT_EQ(encoded[0], c.tag) << c.text;
        EXPECT_EQ(textOf(ByteView(encoded).subspan(2)), c.text);
    }
}

TEST(HostIdentityTest, CreatesOwnerOnlyFilesOnceAndReloadsTheSameKey) {
    TempFolder temp;
    const fs::path folder = temp.path() / "share" / "Quillmoor";
    const auto first = HostIdentity::loadOrCreate(HostIdentity::label, folder);
    EXPECT_FALSE(first.replaced);
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(folder / "host-identity.key"), 0600u);
    EXPECT_EQ(fileMode(folder / "host-identity.crt"), 0600u);
    const Bytes keyFile = readBytes(folder / "host-identity.key");
    ASSERT_EQ(keyFile.size(), 97u);
    EXPECT_EQ(readBytes(folder / "host-identity.crt"), first.identity.certificateDer());

    const std::string fingerprint = HostIdentity::fingerprint(first.identity);
    EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(fingerprint, HostIdentity::fingerprint(first.identity.certificateDer()));
    EXPECT_EQ(fingerprint, Hex::lowercase(Sha256::hash(ByteView(keyFile).first(65))));

    const auto second = HostIdentity::loadOrCreate(HostIdentity::label, folder);
    EXPECT_FALSE(second.replaced);
    EXPECT_EQ(HostIdentity::fingerprint(second.identity), fingerprint);
    EXPECT_EQ(second.identity.privateKey().exportX963(), keyFile);
}

TEST(HostIdentityTest, CertificateHasTheExpectedShape) {
    const P256Key key = P256Key::generate();
    const auto now = std::chrono::system_clock::now();
    const Bytes der = HostIdentity::makeCertificate(key, HostIdentity::label, HostIdentity::certificateDays, now);
    const auto certificate = Certificate::parse(der);
    ASSERT_TRUE(certificate.has_value());
    const std::int64_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    EXPECT_EQ(certificate->version(), 3);
    EXPECT_EQ(certificate->issuerCommonName(), "Quillmoor Host");
    EXPECT_EQ(certificate->subjectCommonName(), "Quillmoor Host");
    EXPECT_EQ(certificate->notBefore(), nowSeconds - 3600);
    EXPECT_EQ(certificate->notAfter(), nowSeconds + 3650LL * 86400);
    const Bytes serial = certificate->serial();
    ASSERT_FALSE(serial.empty());
    EXPECT_LE(serial.size(), 16u);
    EXPECT_EQ(serial[0] & 0x80, 0);
    const std::vector<Certificate::Extension> expected{{"2.5.29.19", true}, {"2.5.29.15", true}, {"2.5.29.37", false}};
    EXPECT_EQ(certificate->extensions(), expected);
    EXPECT_EQ(certificate->publicKeyPoint(), key.publicPoint());
    EXPECT_TRUE(certificate->hasValidSelfSignature());

    // One bit of the serial number, which the signature covers.
    const Bytes versionThenSerial{0xA0, 0x03, 0x02, 0x01, 0x02, 0x02};
    const auto at = std::search(der.begin(), der.end(), versionThenSerial.begin(), versionThenSerial.end());
    ASSERT_NE(at, der.end());
    Bytes tampered = der;
    tampered[(at - der.begin()) + versionThenSerial.size() + 2] ^= 0x01;
    const auto altered = Certificate::parse(tampered);
    ASSERT_TRUE(altered.has_value());
    EXPECT_FALSE(altered->hasValidSelfSignature());
}

TEST(HostIdentityTest, OpensslReadsTheCertificateAndItsSelfSignature) {
    TempFolder temp;
    for (const Bytes& keyBytes : {P256Key::generate().exportX963(), shortYKey}) {
        const P256Key key = P256Key::importX963(keyBytes);
        const Bytes der = HostIdentity::makeCertificate(key, HostIdentity::label, 3650, std::chrono::system_clock::now());
        const fs::path derFile = temp.path() / "host.crt";
        const fs::path pemFile = temp.path() / "host.pem";
        writeBytes(derFile, der);
        const auto text = run("openssl x509 -inform der -in " + derFile.string() + " -noout -text");
        ASSERT_EQ(text.status, 0) << text.output;
        for (const char* piece : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Issuer: CN = Quillmoor Host",
                                  "Subject: CN = Quillmoor Host", "NIST CURVE: P-256", "CA:FALSE",
                                  "Digital Signature, Key Encipherment", "TLS Web Server Authentication"})
            EXPECT_NE(text.output.find(piece), std::string::npos) << piece << "\n" << text.output;
        ASSERT_EQ(run("openssl x509 -inform der -in " + derFile.string() + " -out " + pemFile.string()).status, 0);
        const auto verified = run("openssl verify -check_ss_sig -partial_chain -CAfile " + pemFile.string() + " " +
                                  pemFile.string());
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(HostIdentity::fingerprint(der), HostIdentity::fingerprintOfPoint(key.publicPoint()));
    }
}

TEST(HostIdentityTest, StoredKeyWithShortCoordinateReloads) {
    TempFolder temp;
    const P256Key key = P256Key::importX963(shortYKey);
    writeBytes(temp.path() / "host-identity.key", shortYKey);
    writeBytes(temp.path() / "host-identity.crt",
               HostIdentity::makeCertificate(key, HostIdentity::label, 3650, std::chrono::system_clock::now()));
    const auto loaded = HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
    EXPECT_FALSE(loaded.replaced);
    EXPECT_EQ(HostIdentity::fingerprint(loaded.identity), HostIdentity::fingerprintOfPoint(ByteView(shortYKey).first(65)));
}

// One line for each file kept aside, with what is wrong with that file: a whole file names its partner.
TEST(HostIdentityTest, UnusableStoredFilesAreReplacedAndEachIsNamedWithItsOwnReason) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        /// What the line says of each file still there; empty for a file that is gone.
        const char* keyProblem;
        const char* certificateProblem;
    };
    const std::vector<Case> cases{
        {"truncated key", [](const fs::path& f) { fs::resize_file(f / "host-identity.key", 50); },
         "not a P-256 private key", "its key could not be used"},
        {"key only", [](const fs::path& f) { fs::remove(f / "host-identity.crt"); }, "its certificate is missing", ""},
        {"certificate only", [](const fs::path& f) { fs::remove(f / "host-identity.key"); }, "", "its key is missing"},
        {"garbage certificate", [](const fs::path& f) { testing::writeText(f / "host-identity.crt", "garbage"); },
         "its certificate could not be used", "not a certificate"},
        {"certificate of another key",
         [](const fs::path& f) {
             writeBytes(f / "host-identity.crt",
                        HostIdentity::makeCertificate(P256Key::generate(), HostIdentity::label, 3650,
                                                      std::chrono::system_clock::now()));
         },
         "the certificate beside it is for another key", "it is for another key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path key = temp.path() / HostIdentity::keyFileName;
        const fs::path certificate = temp.path() / HostIdentity::certificateFileName;
        const auto original = HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
        c.damage(temp.path());
        std::vector<std::string> damaged;
        for (const fs::path& file : {certificate, key})
            if (fs::exists(file)) damaged.push_back(testing::fileText(file));
        testing::HeardStoreNotices notices;
        const auto again = HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
        EXPECT_TRUE(again.replaced);
        // What did not load is kept, so the trust of every paired device can come back with it.
        const auto kept = testing::keptAsideFiles(temp.path());
        ASSERT_EQ(kept.size(), damaged.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(testing::fileText(kept[i]), damaged[i]);
        std::vector<std::string> expected;
        auto keptAs = [&](const fs::path& file) {
            return std::find_if(kept.begin(), kept.end(), [&](const fs::path& aside) {
                return aside.filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0;
            });
        };
        for (const auto& [file, problem] :
             {std::pair{key, c.keyProblem}, std::pair{certificate, c.certificateProblem}}) {
            if (*problem == '\0') continue;
            const auto aside = keptAs(file);
            ASSERT_NE(aside, kept.end()) << file;
            expected.push_back(file.string() + " could not be used: " + problem + "; it was kept as " +
                               aside->string());
        }
        EXPECT_EQ(notices.lines(), expected);
        const std::string fingerprint = HostIdentity::fingerprint(again.identity);
        EXPECT_NE(fingerprint, HostIdentity::fingerprint(original.identity));
        EXPECT_EQ(fingerprint, HostIdentity::fingerprintOfPoint(again.identity.privateKey().publicPoint()));
        const auto reloaded = HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
        EXPECT_FALSE(reloaded.replaced);
        EXPECT_EQ(HostIdentity::fingerprint(reloaded.identity), fingerprint);
    }
}

TEST(HostIdentityTest, AStoredFileThatCannotBeReadIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool needsAnOrdinaryUser;
    };
    const std::vector<Case> cases{
        {"a folder in the certificate's place",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directories(f / "inside");
         },
         false},
        {"mode 000", [](const fs::path& f) { ::chmod(f.c_str(), 0); }, true},
    };
    for (const Case& c : cases) {
        if (c.needsAnOrdinaryUser && ::geteuid() == 0) {
            std::cout << "skipped \"" << c.name << "\": root reads a file of mode 000\n";
            continue;
        }
        TempFolder temp;
        HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
        const fs::path certificate = temp.path() / HostIdentity::certificateFileName;
        const std::string key = testing::fileText(temp.path() / HostIdentity::keyFileName);
        c.make(certificate);
        try {
            HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
            ADD_FAILURE() << c.name << ": an identity was made over a file that could not be read";
        } catch (const HostIdentity::Failure& failure) {
            EXPECT_EQ(failure.kind(), HostIdentity::Failure::Kind::storedIdentityUnreadable) << c.name;
            EXPECT_EQ(std::string(failure.what()).rfind("the stored host key could not be read from " +
                                                            certificate.string() + ": ",
                                                        0),
                      0u)
                << failure.what();
        }
        EXPECT_EQ(testing::fileText(temp.path() / HostIdentity::keyFileName), key) << c.name;
        EXPECT_TRUE(testing::keptAsideFiles(temp.path()).empty()) << c.name;
        ::chmod(certificate.c_str(), 0600);
    }
}

TEST(HostIdentityTest, FormingAnIdentityChecksTheKeyBelongsToTheCertificate) {
    auto key = std::make_shared<const P256Key>(P256Key::generate());
    const Bytes foreign =
        HostIdentity::makeCertificate(P256Key::generate(), "x", 1, std::chrono::system_clock::now());
    try {
        HostIdentity::Identity::form(key, foreign);
        FAIL() << "a certificate of another key formed an identity";
    } catch (const HostIdentity::Failure& failure) {
        EXPECT_EQ(failure.kind(), HostIdentity::Failure::Kind::identityUnavailable);
        EXPECT_EQ(std::string(failure.what()).rfind("TLS identity create failed: -", 0), 0u) << failure.what();
    }
    EXPECT_THROW(HostIdentity::fingerprint(bytesOf("no certificate")), HostIdentity::Failure);
}

TEST(HostIdentityTest, ResetMakesTheNextLoadCreateAFreshKey) {
    TempFolder temp;
    HostIdentity::reset(temp.path());
    const auto first = HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
    HostIdentity::reset(temp.path());
    EXPECT_FALSE(fs::exists(temp.path() / "host-identity.key"));
    EXPECT_FALSE(fs::exists(temp.path() / "host-identity.crt"));
    const auto second = HostIdentity::loadOrCreate(HostIdentity::label, temp.path());
    EXPECT_FALSE(second.replaced);
    EXPECT_NE(HostIdentity::fingerprint(second.identity), HostIdentity::fingerprint(first.identity));
}

TEST(HostIdentityTest, ShortForm) {
    const std::string fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_EQ(HostIdentity::shortForm(fingerprint), "0123-4567-89ab-cdef");
    EXPECT_EQ(HostIdentity::shortForm("abcdef"), "abcd-ef");
    EXPECT_EQ(HostIdentity::shortForm("abcd"), "abcd");
    EXPECT_EQ(HostIdentity::shortForm(""), "");
}

TEST(HostIdentityTest, FailureTexts) {
    EXPECT_STREQ(HostIdentity::Failure::keyGeneration("could not store the identity").what(),
                 "could not create a key: could not store the identity");
    EXPECT_STREQ(HostIdentity::Failure::identityUnavailable(-60).what(), "TLS identity create failed: -60");
    EXPECT_STREQ(HostIdentity::Failure::publicKeyUnreadable().what(), "could not read the certificate's public key");
    EXPECT_STREQ(HostIdentity::Failure::storedIdentityUnreadable("/s/host-identity.key", "Permission denied").what(),
                 "the stored host key could not be read from /s/host-identity.key: Permission denied; it was left "
                 "in place");
}

} // namespace
} // namespace quillmoor
