// Devices pairing, resuming and being refused over real QUIC on loopback, against an engine on the fake desktop.
#include "Vantory_Server/tests/support/HostEngineFixture.hpp"
#include "testing/StrangerCrowd.hpp"
#include "testing/TestDevice.hpp"
#include "testing/UdpLinkProxy.hpp"
#include "protocol/pairing/AuthProof.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <algorithm>
#include <iterator>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::DeviceKeys;
using testing::logLine;
using testing::TestDevice;

/// A pairing answer made with `code`, whatever the device was told: what a person typing a wrong code sends.
TestDevice::Answer pairingWith(std::string code, std::string name, SessionPurpose purpose) {
    return [code, name, purpose](const AuthChallenge& challenge, const std::string&) {
        const Bytes key = AuthProof::pairingKey(code, challenge.hostFingerprint);
        return std::optional(AuthResponse(AuthResponse::Mode::pair, std::nullopt, name,
                                          AuthProof::clientPairing(key, challenge.nonce, challenge.hostFingerprint, name),
                                          purpose));
    };
}

class HostEngineAdmissionTest : public testing::HostEngineFixture {
protected:
    HostEngineAdmissionTest() {
        engine_ = makeEngine(onFreePort());
        engine_->start();
        events_.take();
    }
    ~HostEngineAdmissionTest() override { engine_->stop(); }

    std::uint16_t port() const { return engine_->configuration().port; }
    std::shared_ptr<TestDevice> pairDevice(DeviceKeys& keys, const std::string& name, SessionPurpose purpose) {
        const std::string code = paired_->beginPairing(PairingCode::generate());
        return TestDevice::connect(port(), keys, purpose,
                                   TestDevice::answering(keys, name, purpose, PairingCode::formatted(code)));
    }
    std::shared_ptr<TestDevice> resumeDevice(DeviceKeys& keys, const std::string& name, SessionPurpose purpose) {
        return TestDevice::connect(port(), keys, purpose, TestDevice::answering(keys, name, purpose));
    }
    /// Lets the delayed closes of refused and dropped connections run.
    void passCloseDelay() {
        clock_->advance(HostEngine::closeDelay);
        drainMain();
    }
    /// A loopback address other than 127.0.0.1, for a device that must look like another machine.
    static std::string loopbackAddress(int last) { return "127.0.0." + std::to_string(last); }
    /// What is logged, at most once a minute, when connections from `address` crowd each other out.
    static std::string crowdedFromLine(const std::string& address) {
        return "too many unauthenticated connections from " + address + "; its longest waiting make way for new ones";
    }
    static inline const std::string crowdedLine =
        "too many unauthenticated connections; the longest waiting from the busiest address make way for new ones";
    /// What a connection whose place a newcomer took is told.
    static inline const std::string crowdedReason = "too many devices are connecting to this Mac at once; try again";
    /// A device paired over a files session that has since left: it holds no place, and resumes later.
    void pairThenLeave(DeviceKeys& keys) {
        auto paired = pairDevice(keys, "Test Phone", SessionPurpose::files);
        ASSERT_TRUE(paired->awaitResult() && paired->awaitResult()->accepted);
        paired.reset();
        events_.awaitEvent(logLine("Test Phone stopped browsing files"));
        events_.take();
    }
    /// `each` connections that never answer from every one of `addresses`, all opened at once.
    std::vector<std::shared_ptr<TestDevice>> silentCrowd(const std::vector<std::string>& addresses, int each) {
        std::vector<std::shared_ptr<TestDevice>> crowd;
        for (int round = 0; round < each; ++round)
            for (const std::string& address : addresses)
                crowd.push_back(TestDevice::connect(port(), *crowdKeys_.emplace_back(std::make_unique<DeviceKeys>()),
                                                    SessionPurpose::display, TestDevice::silent(), {}, address));
        return crowd;
    }
    /// Those of `devices` refused because newer connections took their places, once there are `count`; a wait
    /// that runs out fails the test.
    static std::vector<std::shared_ptr<TestDevice>> awaitDisplaced(const std::vector<std::shared_ptr<TestDevice>>& devices,
                                                                  std::size_t count) {
        std::vector<std::shared_ptr<TestDevice>> refused;
        const bool reached = testing::eventually(
            [&] {
                refused.clear();
                for (const auto& device : devices)
                    if (device->result()) refused.push_back(device);
                return refused.size() >= count;
            },
            60s);
        EXPECT_TRUE(reached) << refused.size() << " of " << count << " refused";
        EXPECT_EQ(refused.size(), count);
        for (const auto& device : refused) {
            EXPECT_FALSE(device->result()->accepted);
            EXPECT_EQ(device->result()->reason, crowdedReason);
        }
        return refused;
    }
    /// Waits until `crowd`, of `strangers`, turns the places over and, held to its rate, keeps coming: each
    /// stranger challenged `rounds` times on the whole.
    static void awaitCrowdHeldBack(const testing::StrangerCrowd& crowd, std::uint64_t strangers, std::uint64_t rounds) {
        ASSERT_TRUE(testing::eventually([&] { return crowd.refused() >= 4 * HostEngine::maximumPending; }, 60s))
            << "the crowd turns the places over: " << crowd.refused() << " pushed out";
        ASSERT_TRUE(testing::eventually(
            [&] { return crowd.challenged() >= rounds * strangers && crowd.turnedAway() > 0; }, 60s))
            << "the strangers keep coming and are held back: " << crowd.challenged() << " challenged, "
            << crowd.turnedAway() << " turned away";
    }
    /// The host's verdict when `phone` resumes its display session over a path with a 300 ms round trip, as
    /// over ordinary Wi-Fi and the internet.
    std::optional<AuthResult> resumeOverALongPath(DeviceKeys& phone) {
        testing::UdpLinkProxy path(port(), testing::UdpLinkProxy::Shape::withRoundTrip(300ms));
        auto resumed = TestDevice::connect(path.port(), phone, SessionPurpose::display,
                                           TestDevice::answering(phone, "Test Phone", SessionPurpose::display));
        return resumed->awaitResult();
    }
    static std::ptrdiff_t indexOf(const std::vector<HostEvent>& events, const HostEvent& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    }

    std::shared_ptr<HostEngine> engine_;
    std::vector<std::unique_ptr<DeviceKeys>> crowdKeys_;
};

TEST_F(HostEngineAdmissionTest, PairsWithTheCodeThenResumesWithTheIssuedKey) {
    DeviceKeys keys;
    auto device = pairDevice(keys, "Test Phone", SessionPurpose::display);
    const auto result = device->awaitResult();
    ASSERT_TRUE(result && result->accepted);
    EXPECT_TRUE(result->issuedClientID && result->issuedKey);
    const auto client = paired_->clients().at(0);
    // The viewers' list follows the line, from the same thread but a moment later.
    auto seen = events_.awaitEvents(
        [connected = logLine("viewer connected: Test Phone (1 total)")](const std::vector<HostEvent>& events) {
            const auto at = std::find(events.begin(), events.end(), connected);
            return at != events.end() && std::next(at) != events.end();
        },
        "the event after \"viewer connected: Test Phone (1 total)\"");
    const auto paired = indexOf(seen, logLine("paired Test Phone (" + client.shortID() + ")"));
    const auto changed = indexOf(seen, {HostEvent::PairedClientsChanged{}});
    const auto connected = indexOf(seen, logLine("viewer connected: Test Phone (1 total)"));
    EXPECT_LT(paired, changed);
    EXPECT_LT(changed, connected);
    ASSERT_LT(connected + 1, static_cast<std::ptrdiff_t>(seen.size()));
    const auto* viewers = std::get_if<HostEvent::ViewersChanged>(&seen[connected + 1].value);
    ASSERT_TRUE(viewers);
    ASSERT_EQ(viewers->viewers.size(), 1u);
    EXPECT_EQ(viewers->viewers[0].clientID, client.id);

    device.reset();
    events_.awaitEvent(logLine("viewer disconnected: Test Phone (0 remain)"));
    events_.awaitEvent(logLine("last viewer gone, restoring the desktop"));
    events_.take();

    auto resumed = resumeDevice(keys, "Test Phone", SessionPurpose::display);
    ASSERT_TRUE(resumed->awaitResult() && resumed->awaitResult()->accepted);
    seen = events_.awaitEvent(logLine("viewer connected: Test Phone (1 total)"));
    EXPECT_LT(indexOf(seen, logLine("Test Phone (" + client.shortID() + ") authenticated")),
              indexOf(seen, logLine("viewer connected: Test Phone (1 total)")));
    EXPECT_EQ(indexOf(seen, {HostEvent::PairedClientsChanged{}}), static_cast<std::ptrdiff_t>(seen.size()))
        << "a resume pairs nothing";
}

TEST_F(HostEngineAdmissionTest, RefusalsCarryTheirReasonAndCloseTheConnection) {
    struct Case {
        const char* name;
        bool window;
        TestDevice::Answer answer;
        std::string reason;
        std::string line;
    };
    const Bytes strangerID(16, 7);
    const Case cases[] = {
        {"no pairing window", false, pairingWith("123456", "Test Phone", SessionPurpose::display),
         "this host is not accepting pairings", "rejected Test Phone: no pairing window open"},
        {"unknown client", false,
         [&](const AuthChallenge&, const std::string&) {
             return std::optional(AuthResponse(AuthResponse::Mode::resume, strangerID, "Stranger", Bytes(32, 1),
                                               SessionPurpose::files));
         },
         "this client is not paired", "rejected Stranger: unknown client"},
        {"unknown purpose", true,
         [](const AuthChallenge&, const std::string&) {
             AuthResponse response(AuthResponse::Mode::pair, std::nullopt, "Odd\nPhone", Bytes(32, 1), std::nullopt);
             response.purposeName = "printer";
             return std::optional(response);
         },
         "this Mac's Vantory Server is too old for that; update it",
         "refused \"Odd\xEF\xBF\xBDPhone\": it asked for printer, which this version does not offer"},
        // Last: a wrong code counts towards the store's lockout.
        {"wrong code", true, pairingWith("not the code", "Test Phone", SessionPurpose::display), "wrong pairing code",
         "rejected Test Phone: wrong code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paired_->endPairing();
        if (c.window) paired_->beginPairing(PairingCode::generate());
        DeviceKeys keys;
        auto device = TestDevice::connect(port(), keys, SessionPurpose::display, c.answer);
        const auto result = device->awaitResult();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->accepted);
        EXPECT_EQ(result->reason, c.reason);
        EXPECT_FALSE(result->issuedClientID || result->issuedKey);
        passCloseDelay();
        EXPECT_TRUE(device->awaitEnd()) << "closed a quarter of a second after the result";
        EXPECT_EQ(events_.lines(), std::vector{c.line});
        events_.take();
    }
    EXPECT_TRUE(paired_->clients().empty());
}

TEST_F(HostEngineAdmissionTest, ASecondDeviceMayNotPairForTheDisplayButMayBrowseFiles) {
    DeviceKeys first;
    auto viewer = pairDevice(first, "Test Phone", SessionPurpose::display);
    ASSERT_TRUE(viewer->awaitResult() && viewer->awaitResult()->accepted);
    events_.awaitEvent(logLine("viewer connected: Test Phone (1 total)"));
    events_.take();

    DeviceKeys second;
    const int failuresBefore = paired_->failures();
    auto refused = pairDevice(second, "Tablet", SessionPurpose::display);
    const auto result = refused->awaitResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, "another device is connected to this Mac");
    EXPECT_EQ(events_.lines(),
              std::vector<std::string>{"refused a pairing attempt from \"Tablet\": Test Phone is already connected"});
    EXPECT_EQ(paired_->failures(), failuresBefore) << "the store was not consulted";
    events_.take();

    auto browsing = pairDevice(second, "Tablet", SessionPurpose::files);
    ASSERT_TRUE(browsing->awaitResult() && browsing->awaitResult()->accepted);
    events_.awaitEvent(logLine("Tablet connected to browse files"));
}

TEST_F(HostEngineAdmissionTest, AResumeReplacesTheSameDevicesSessionOfThatPurposeOnly) {
    DeviceKeys keys;
    auto viewer = pairDevice(keys, "Test Phone", SessionPurpose::display);
    ASSERT_TRUE(viewer->awaitResult() && viewer->awaitResult()->accepted);
    auto files = resumeDevice(keys, "Test Phone", SessionPurpose::files);
    ASSERT_TRUE(files->awaitResult() && files->awaitResult()->accepted);
    events_.awaitEvent(logLine("Test Phone connected to browse files"));
    events_.take();

    auto filesAgain = resumeDevice(keys, "Test Phone", SessionPurpose::files);
    ASSERT_TRUE(filesAgain->awaitResult() && filesAgain->awaitResult()->accepted);
    events_.awaitEvent(logLine("Test Phone stopped browsing files"));
    EXPECT_TRUE(files->awaitEnd());
    const auto lines = events_.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Test Phone reconnected; closing its previous session"),
              lines.end());
    EXPECT_FALSE(viewer->hasEnded()) << "its display session is another purpose's";

    // A different device may not resume into the display while this one views.
    DeviceKeys otherKeys;
    auto other = pairDevice(otherKeys, "Tablet", SessionPurpose::files);
    ASSERT_TRUE(other->awaitResult() && other->awaitResult()->accepted);
    events_.take();
    auto otherViewer = resumeDevice(otherKeys, "Tablet", SessionPurpose::display);
    const auto result = otherViewer->awaitResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reason, "another device is connected to this Mac");
    events_.awaitEvent(logLine("refused Tablet: Test Phone is already connected"));
}

// The silent open only a control channel: once it is challenged no connection of theirs is still on its way. A
// display session's video channel can still be forming then, and moving time past the preamble's time-out would
// drop it, and with it its session, before the deadline this test is about.
TEST_F(HostEngineAdmissionTest, SixteenPendingAreTheMostAndTheSilentAreDroppedAtTheDeadline) {
    std::vector<std::unique_ptr<DeviceKeys>> silentKeys;
    std::vector<std::shared_ptr<TestDevice>> silent;
    for (int index = 0; index < HostEngine::maximumPending; ++index) {
        auto& keys = *silentKeys.emplace_back(std::make_unique<DeviceKeys>());
        // As many addresses as it takes, each within its own share.
        silent.push_back(TestDevice::connect(port(), keys, SessionPurpose::files, TestDevice::silent(), {},
                                             loopbackAddress(10 + index / DeviceAdmission::maximumPendingPerAddress)));
        ASSERT_TRUE(silent.back()->awaitChallenge()) << "connection " << index;
    }
    DeviceKeys keys;
    auto newcomer =
        TestDevice::connect(port(), keys, SessionPurpose::files, TestDevice::silent(), {}, loopbackAddress(30));
    EXPECT_TRUE(newcomer->awaitChallenge()) << "the connection over the limit takes the longest waiting one's place";
    const auto displaced = silent.front()->awaitResult();
    ASSERT_TRUE(displaced);
    EXPECT_FALSE(displaced->accepted);
    EXPECT_EQ(displaced->reason, crowdedReason);
    drainMain();
    EXPECT_EQ(events_.lines(), std::vector{crowdedLine});
    events_.take();

    clock_->advance(HostEngine::authenticationTimeout - 1ms);
    drainMain();
    EXPECT_TRUE(events_.lines().empty()) << "nothing but the statistics before the deadline";
    EXPECT_TRUE(silent.front()->awaitEnd()) << "closed a quarter of a second after its refusal";
    events_.take();
    clock_->advance(1ms);
    drainMain();
    EXPECT_EQ(events_.lines(), std::vector<std::string>(static_cast<std::size_t>(HostEngine::maximumPending),
                                                         "dropping a connection that never authenticated"));
    EXPECT_FALSE(silent.back()->hasEnded()) << "closed only after the delay";
    passCloseDelay();
    for (const auto& device : silent) EXPECT_TRUE(device->awaitEnd());
    EXPECT_TRUE(newcomer->awaitEnd());

    auto next = TestDevice::connect(port(), keys, SessionPurpose::files, TestDevice::silent(), {}, loopbackAddress(30));
    EXPECT_TRUE(next->awaitChallenge()) << "the finished ones no longer count";
}

// One address that opens sessions and never answers holds its share of the pending places and no more (each
// newcomer from it takes the place of its longest waiting), and is said to crowd at most once a minute: a paired
// device from elsewhere still gets in.
TEST_F(HostEngineAdmissionTest, OneAddressMayNotKeepAPairedDeviceOut) {
    DeviceKeys phone;
    auto paired = pairDevice(phone, "Test Phone", SessionPurpose::files);
    ASSERT_TRUE(paired->awaitResult() && paired->awaitResult()->accepted);
    paired.reset();
    events_.awaitEvent(logLine("Test Phone stopped browsing files"));
    events_.take();

    const std::string stranger = loopbackAddress(66);
    const std::string refusedLine = crowdedFromLine(stranger);
    std::vector<std::unique_ptr<DeviceKeys>> silentKeys;
    std::vector<std::shared_ptr<TestDevice>> silent;
    for (int index = 0; index < HostEngine::maximumPending; ++index) {
        auto& keys = *silentKeys.emplace_back(std::make_unique<DeviceKeys>());
        silent.push_back(
            TestDevice::connect(port(), keys, SessionPurpose::display, TestDevice::silent(), {}, stranger));
    }
    // Every one is challenged; all but the share's last are refused as newer ones take their places.
    for (const auto& device : silent) EXPECT_TRUE(device->awaitChallenge());
    awaitDisplaced(silent, silent.size() - DeviceAdmission::maximumPendingPerAddress);
    drainMain();
    EXPECT_EQ(events_.lines(), std::vector<std::string>{refusedLine});
    events_.take();

    auto resumed = resumeDevice(phone, "Test Phone", SessionPurpose::display);
    const auto result = resumed->awaitResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);

    // Within the minute a further crowding is not said again.
    DeviceKeys more;
    auto again = TestDevice::connect(port(), more, SessionPurpose::display, TestDevice::silent(), {}, stranger);
    EXPECT_TRUE(again->awaitChallenge());
    drainMain();
    const auto lines = events_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), refusedLine), 0);
}

// Strangers from five addresses fill every place and keep coming; a paired device still gets in, because a
// newcomer takes the place of the longest waiting from the busiest address, never from the device's own.
TEST_F(HostEngineAdmissionTest, StrangersFromManyAddressesMakeWayForAPairedDevice) {
    DeviceKeys phone;
    ASSERT_NO_FATAL_FAILURE(pairThenLeave(phone));
    std::vector<std::string> addresses;
    for (int last = 2; last <= 6; ++last) addresses.push_back(loopbackAddress(last));
    const auto crowd = silentCrowd(addresses, 5);
    for (const auto& device : crowd) EXPECT_TRUE(device->awaitChallenge()) << "every newcomer is challenged";
    awaitDisplaced(crowd, crowd.size() - HostEngine::maximumPending);
    drainMain();
    const auto lines = events_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), crowdedLine), 1) << "said once a minute";
    for (const std::string& line : lines) {
        const bool fromOne = std::any_of(addresses.begin(), addresses.end(),
                                         [&](const std::string& address) { return line == crowdedFromLine(address); });
        EXPECT_TRUE(line == crowdedLine || (fromOne && std::count(lines.begin(), lines.end(), line) == 1)) << line;
    }
    events_.take();

    auto resumed = resumeDevice(phone, "Test Phone", SessionPurpose::display);
    const auto result = resumed->awaitResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);
    const auto displaced = awaitDisplaced(crowd, crowd.size() + 1 - HostEngine::maximumPending);
    events_.awaitEvent(logLine("viewer connected: Test Phone (1 total)"));
    const auto later = events_.lines();
    EXPECT_EQ(std::count(later.begin(), later.end(), crowdedLine), 0) << "not said again within the minute";

    passCloseDelay();
    for (const auto& device : displaced) EXPECT_TRUE(device->awaitEnd()) << "closed a quarter of a second later";
    EXPECT_FALSE(resumed->hasEnded());
}

// Strangers behind the device's own address (the same NAT) crowd only each other: the device, newest there,
// takes the place of their longest waiting and gets in.
TEST_F(HostEngineAdmissionTest, StrangersFromTheDevicesOwnAddressMakeWayForIt) {
    DeviceKeys phone;
    ASSERT_NO_FATAL_FAILURE(pairThenLeave(phone));
    const std::string own = loopbackAddress(1);
    const auto crowd = silentCrowd({own}, 20);
    for (const auto& device : crowd) EXPECT_TRUE(device->awaitChallenge());
    awaitDisplaced(crowd, crowd.size() - DeviceAdmission::maximumPendingPerAddress);
    drainMain();
    EXPECT_EQ(events_.lines(), std::vector{crowdedFromLine(own)});
    events_.take();

    auto resumed = resumeDevice(phone, "Test Phone", SessionPurpose::display);
    const auto result = resumed->awaitResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);
    awaitDisplaced(crowd, crowd.size() + 1 - DeviceAdmission::maximumPendingPerAddress);
}

// Strangers from forty addresses open sessions and never answer, each opening another the moment it is pushed out,
// so the crowd would turn the places over by itself, faster than a distant device answers. Once it does, each
// address is held to a rate of new connections, and the places are taken from the addresses that keep opening
// sessions: a paired device whose round trip is 300 ms gets in.
TEST_F(HostEngineAdmissionTest, ADeviceOnALongPathGetsInPastStrangersWhoKeepComing) {
    DeviceKeys phone;
    ASSERT_NO_FATAL_FAILURE(pairThenLeave(phone));
    // The pairing is long past when the device comes back.
    clock_->advance(std::chrono::hours(1));
    drainMain();
    const int strangers = 40;
    testing::StrangerCrowd crowd(port(), testing::StrangerCrowd::loopbackAddresses(2, strangers), 1);
    ASSERT_NO_FATAL_FAILURE(awaitCrowdHeldBack(crowd, strangers, 4));

    const auto result = resumeOverALongPath(phone);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted) << result->reason.value_or("");
}

// A device behind the same address as strangers who keep coming (one NAT) shares that address's allowance of new
// connections with them, and its places with them. Let in before from that address, it shows so and is taken
// ahead of them: it gets in.
TEST_F(HostEngineAdmissionTest, ADeviceBehindTheStrangersOwnAddressGetsInHavingBeenLetInThereBefore) {
    DeviceKeys phone;
    ASSERT_NO_FATAL_FAILURE(pairThenLeave(phone));
    // 127.0.0.1, where the device pairs and comes back from, is the first of the crowd's addresses.
    testing::StrangerCrowd crowd(port(), testing::StrangerCrowd::loopbackAddresses(1, 20), 3);
    ASSERT_NO_FATAL_FAILURE(awaitCrowdHeldBack(crowd, 3 * 20, 2));

    const auto result = resumeOverALongPath(phone);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted) << result->reason.value_or("");
}

} // namespace
} // namespace quillmoor
