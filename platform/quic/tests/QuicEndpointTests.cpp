#include "platform/quic/NewConnectionLimit.hpp"
#include "platform/quic/QuicEndpoint.hpp"
#include "platform/quic/QuicTransportError.hpp"
#include "platform/quic/tests/DatagramRelay.hpp"
#include "platform/quic/tests/LowLevelQuicClient.hpp"
#include "platform/quic/tests/TestIdentity.hpp"
#include "platform/runtime/Await.hpp"
#include "testing/Eventually.hpp"
#include "testing/Recorder.hpp"

#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>

#include <arpa/inet.h>
#include <cerrno>
#include <string>
#include <future>
#include <thread>
#include <algorithm>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using State = QuicConnection::State;

constexpr auto patience = 10s;
const std::string alpn = "quillmoor1";

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
    return bytes;
}

/// Collects a connection's state changes and lets a test wait for one of them.
class StateLog : public std::enable_shared_from_this<StateLog> {
public:
    [[nodiscard]] bool waitFor(State state) {
        return changes_.waitUntil(
            [&](const std::vector<Change>& changes) {
                return std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return c.first == state; });
            },
            patience);
    }
    std::vector<State> states() const {
        std::vector<State> states;
        for (const auto& change : changes_.all()) states.push_back(change.first);
        return states;
    }
    std::string lastErrorText() const {
        try {
            if (auto error = lastError()) std::rethrow_exception(error);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    std::optional<QuicTransportError::Kind> lastErrorKind() const {
        try {
            if (auto error = lastError()) std::rethrow_exception(error);
        } catch (const QuicTransportError& error) {
            return error.kind();
        } catch (...) {
        }
        return std::nullopt;
    }
    QuicConnection::StateHandler handler() {
        return [self = shared_from_this()](State state, std::exception_ptr error) { self->changes_.add({state, error}); };
    }

private:
    using Change = std::pair<State, std::exception_ptr>;

    std::exception_ptr lastError() const {
        const auto changes = changes_.all();
        for (auto change = changes.rbegin(); change != changes.rend(); ++change)
            if (change->second) return change->second;
        return nullptr;
    }

    testing::Recorder<Change> changes_;
};

/// Reads a connection until `expected` bytes arrived or the peer ended, checking each chunk's size limit.
class Reader : public std::enable_shared_from_this<Reader> {
public:
    Reader(std::shared_ptr<QuicConnection> connection, std::size_t expected, std::size_t maximum)
        : connection_(std::move(connection)), expected_(expected), maximum_(maximum) {}
    void start() { next(); }
    std::future<Bytes> result() { return promise_.get_future(); }
    std::size_t largestChunk() const { return largest_; }
    bool ended() const { return ended_; }

private:
    void next() {
        connection_->receive(1, maximum_, [self = shared_from_this()](Bytes data, bool complete, std::exception_ptr) {
            self->largest_ = std::max(self->largest_, data.size());
            self->bytes_.insert(self->bytes_.end(), data.begin(), data.end());
            self->ended_ = complete;
            if (complete || self->bytes_.size() >= self->expected_) {
                self->promise_.set_value(self->bytes_);
                return;
            }
            self->next();
        });
    }
    std::shared_ptr<QuicConnection> connection_;
    std::size_t expected_;
    std::size_t maximum_;
    std::size_t largest_ = 0;
    bool ended_ = false;
    Bytes bytes_;
    std::promise<Bytes> promise_;
};

class QuicEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        identity_ = testing::makeTestIdentity();
        server_ = QuicEndpoint::listen(0, {alpn, identity_}, queue_, [this](std::shared_ptr<QuicConnection> c) {
            c->setStateHandler(serverStates_->handler());
            accepted_.add(c);
        });
        client_ = QuicEndpoint::client();
    }

    // The endpoints go first, and their last events drain, before the members their handlers use.
    void TearDown() override {
        client_.reset();
        server_.reset();
        runAndWait(queue_, [] {});
    }

    std::shared_ptr<QuicConnection> connect(QuicClientConfig config, const std::shared_ptr<StateLog>& log) {
        auto connection = client_->connect("127.0.0.1", server_->port(), config);
        connection->setStateHandler(log->handler());
        connection->start(queue_);
        return connection;
    }

    QuicClientConfig trusting() {
        return {alpn, [der = testing::certificateDer(identity_), this](std::span<const std::uint8_t> leaf) {
                    presented_ = Bytes(leaf.begin(), leaf.end());
                    return Bytes(leaf.begin(), leaf.end()) == der;
                }};
    }

    std::shared_ptr<QuicConnection> waitForAccepted(std::size_t index = 0) {
        return accepted_.at(index, patience).value_or(nullptr);
    }

    std::size_t acceptedCount() { return accepted_.size(); }

    struct Transfer {
        Bytes received;
        std::size_t largestChunk = 0;
    };
    /// Sends `data` from `client` a megabyte at a time and reads it on the connection the server accepted, at
    /// most 256 KiB at a time; nothing when the server accepted none or not all of it came.
    std::optional<Transfer> bulkTransfer(const std::shared_ptr<QuicConnection>& client, const Bytes& data) {
        for (std::size_t offset = 0; offset < data.size(); offset += 1'000'000)
            client->send(Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                               data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), offset + 1'000'000))));
        auto server = waitForAccepted();
        if (!server) return std::nullopt;
        auto reader = std::make_shared<Reader>(server, data.size(), 262144);
        auto received = reader->result();
        reader->start();
        if (received.wait_for(30s) != std::future_status::ready) return std::nullopt;
        return Transfer{received.get(), reader->largestChunk()};
    }

    SerialQueue queue_{"com.veltar.quillmoor.test.quic"};
    QuicIdentity identity_;
    std::unique_ptr<QuicEndpoint> server_;
    std::unique_ptr<QuicEndpoint> client_;
    std::shared_ptr<StateLog> serverStates_ = std::make_shared<StateLog>();
    Bytes presented_;
    testing::Recorder<std::shared_ptr<QuicConnection>> accepted_;
};

TEST_F(QuicEndpointTest, CarriesBytesBothWaysAndCompletesSendsOnAcknowledgement) {
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(trusting(), clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    EXPECT_EQ(clientStates->states().front(), State::preparing);
    EXPECT_EQ(presented_, testing::certificateDer(identity_));

    std::promise<std::exception_ptr> acknowledged;
    client->send(Bytes(std::string_view("VTZ1 hello").begin(), std::string_view("VTZ1 hello").end()), [&](std::exception_ptr error) { acknowledged.set_value(error); });
    auto server = waitForAccepted();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->state(), State::ready);

    std::promise<Bytes> first;
    server->receive(10, 10, [&](Bytes data, bool, std::exception_ptr) { first.set_value(data); });
    auto firstFuture = first.get_future();
    ASSERT_EQ(firstFuture.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(firstFuture.get(), Bytes(std::string_view("VTZ1 hello").begin(), std::string_view("VTZ1 hello").end()));
    auto ack = acknowledged.get_future();
    ASSERT_EQ(ack.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(ack.get(), nullptr);

    server->send(Bytes(std::string_view("welcome").begin(), std::string_view("welcome").end()));
    auto reader = std::make_shared<Reader>(client, 7, 262144);
    auto answer = reader->result();
    reader->start();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(answer.get(), Bytes(std::string_view("welcome").begin(), std::string_view("welcome").end()));
}

/// The same endpoints with the kernel's receive coalescing on (where it has it) and turned off, as
/// QUILLMOOR_UDP_GRO=0 does.
class QuicReceiveModeTest : public QuicEndpointTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) setenv("QUILLMOOR_UDP_GRO", "0", 1);
        QuicEndpointTest::SetUp();
    }
    void TearDown() override {
        QuicEndpointTest::TearDown();
        unsetenv("QUILLMOOR_UDP_GRO");
    }
};

TEST_P(QuicReceiveModeTest, BulkTransferArrivesIntactInBoundedChunks) {
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(trusting(), clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    const Bytes data = pattern(24u << 20, 3);
    const auto transfer = bulkTransfer(client, data);
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->received == data);
    EXPECT_LE(transfer->largestChunk, 262144u);
    runAndWait(queue_, [] {});
}

INSTANTIATE_TEST_SUITE_P(ReceiveModes, QuicReceiveModeTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "coalesced" : "single"); });

TEST_F(QuicEndpointTest, BulkPacketsGrowToWhatThePathIsProbedToCarry) {
    // Every path carries 1200 bytes; this one carries far more, and path MTU probes find out how much.
    testing::DatagramRelay relay(server_->port());
    auto clientStates = std::make_shared<StateLog>();
    auto client = client_->connect("127.0.0.1", relay.port(), trusting());
    client->setStateHandler(clientStates->handler());
    client->start(queue_);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    const Bytes data = pattern(8u << 20, 5);
    const auto transfer = bulkTransfer(client, data);
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->received == data);

    const auto sizes = relay.clientDatagramSizes();
    const auto larger = std::count_if(sizes.begin(), sizes.end(), [](std::size_t size) { return size > 1200; });
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE);
    EXPECT_GT(larger * 2, static_cast<long>(sizes.size())) << larger << " of " << sizes.size() << " above 1200 bytes";
    runAndWait(queue_, [] {});
}

// A client whose receive window follows its reader: while the reader takes nothing the server is given the floor,
// and once it has taken a burst the server may run as far ahead of it as the burst (the span here outlasts the
// test, so the burst counts however long it took).
TEST_F(QuicEndpointTest, AWindowThatFollowsItsReaderLetsTheServerRunAheadAsFarAsTheReaderTook) {
    constexpr std::uint64_t floor = 64u << 10;
    constexpr std::size_t chunk = 16u << 10;
    auto config = trusting();
    config.receiveWindow = QuicReceiveWindow{floor, std::chrono::minutes(10)};
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(config, clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    client->send(pattern(21, 1));
    auto server = waitForAccepted();
    ASSERT_NE(server, nullptr);
    auto arrived = std::make_shared<std::atomic<std::uint64_t>>(0);
    for (std::size_t i = 0; i < 256; ++i)
        server->send(pattern(chunk, std::uint8_t(i)), [arrived](std::exception_ptr error) {
            if (!error) *arrived += chunk;
        });
    ASSERT_TRUE(testing::eventually([&] { return *arrived >= floor; }, patience));
    EXPECT_EQ(arrived->load(), floor) << "the reader has taken nothing";

    auto reader = std::make_shared<Reader>(client, 1u << 20, chunk);
    auto read = reader->result();
    reader->start();
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);
    const std::uint64_t taken = read.get().size();
    // The stack tells the server of more room once it is more than half the floor, so up to that much of it may
    // go untold.
    ASSERT_TRUE(testing::eventually([&] { return *arrived + chunk + floor / 2 > 2 * taken; }, patience))
        << arrived->load() << " bytes arrived of the " << 2 * taken << " the reader's window allows";
    EXPECT_LE(arrived->load(), 2 * taken);
    runAndWait(queue_, [] {});
}

TEST_F(QuicEndpointTest, ReceiveWaitsForItsMinimumAcrossSends) {
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(trusting(), clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    client->send(pattern(20, 1));
    auto server = waitForAccepted();
    ASSERT_NE(server, nullptr);
    std::promise<Bytes> preamble;
    server->receive(21, 21, [&](Bytes data, bool, std::exception_ptr) { preamble.set_value(data); });
    auto future = preamble.get_future();
    EXPECT_EQ(future.wait_for(300ms), std::future_status::timeout);
    client->send(pattern(5, 21));
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    auto expected = pattern(20, 1);
    expected.push_back(pattern(5, 21)[0]);
    EXPECT_EQ(future.get(), expected);
}

TEST_F(QuicEndpointTest, CancelReportsCancelledAndEndsThePeersStream) {
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(trusting(), clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    // A cancel drops whatever is not on the wire yet (pacing may hold even a first packet back), so the bytes
    // are known to have arrived before it.
    std::promise<std::exception_ptr> acknowledged;
    client->send(pattern(3, 0), [&](std::exception_ptr error) { acknowledged.set_value(error); });
    auto ack = acknowledged.get_future();
    ASSERT_EQ(ack.wait_for(patience), std::future_status::ready);
    ASSERT_EQ(ack.get(), nullptr);
    auto server = waitForAccepted();
    ASSERT_NE(server, nullptr);
    auto reader = std::make_shared<Reader>(server, SIZE_MAX, 262144);
    auto received = reader->result();
    reader->start();
    client->cancel();
    ASSERT_TRUE(clientStates->waitFor(State::cancelled));
    ASSERT_EQ(received.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(received.get(), pattern(3, 0));
    EXPECT_TRUE(reader->ended());
    // The peer finished in order: no failure on the server side.
    EXPECT_EQ(serverStates_->lastErrorText(), "");
    client->cancel();
    runAndWait(queue_, [] {});
    const auto states = clientStates->states();
    EXPECT_EQ(std::count(states.begin(), states.end(), State::cancelled), 1);
}

TEST_F(QuicEndpointTest, SendAfterCancelFailsItsCompletion) {
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(trusting(), clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::ready));
    client->cancel();
    ASSERT_TRUE(clientStates->waitFor(State::cancelled));
    std::promise<std::exception_ptr> completion;
    client->send(pattern(10, 0), [&](std::exception_ptr error) { completion.set_value(error); });
    auto future = completion.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_NE(future.get(), nullptr);
}

struct RefusalCase {
    const char* name;
    std::string clientProtocol;
    bool trust;
    QuicTransportError::Kind expected;
};

class QuicRefusalTest : public QuicEndpointTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QuicRefusalTest, HandshakeIsRefusedAndTheListenerNeverSeesTheConnection) {
    const auto& param = GetParam();
    QuicClientConfig config{param.clientProtocol,
                            [trust = param.trust](std::span<const std::uint8_t>) { return trust; }};
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(config, clientStates);
    ASSERT_TRUE(clientStates->waitFor(State::failed)) << param.name;
    EXPECT_EQ(clientStates->lastErrorKind(), param.expected) << clientStates->lastErrorText();
    // A connection refused after the client's side of the handshake may never be handed to the owner.
    runAndWait(queue_, [] {});
    EXPECT_EQ(acceptedCount(), 0u) << param.name;
}

INSTANTIATE_TEST_SUITE_P(Refusals, QuicRefusalTest,
                         ::testing::Values(RefusalCase{"other protocol", "h3", true, QuicTransportError::Kind::applicationProtocol},
                                           RefusalCase{"no protocol", "", true, QuicTransportError::Kind::applicationProtocol},
                                           RefusalCase{"untrusted certificate", alpn, false, QuicTransportError::Kind::tlsAlert}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Idle time-out and keep-alive run on ngtcp2's own clock, so this one test waits a few real seconds, with
// both scaled down from the product's 30 s and 5 s.
TEST_F(QuicEndpointTest, KeepAliveHoldsAnIdleConnectionThatWouldOtherwiseTimeOut) {
    server_ = QuicEndpoint::listen(0, {alpn, identity_, 1s}, queue_, [this](std::shared_ptr<QuicConnection> c) {
        accepted_.add(c);
    });
    auto config = trusting();
    config.idleTimeout = 1s;
    auto quiet = std::make_shared<StateLog>();
    auto kept = std::make_shared<StateLog>();
    auto quietConnection = connect(config, quiet);
    auto keptConnection = connect(config, kept);
    keptConnection->setKeepAlive(250ms);
    ASSERT_TRUE(quiet->waitFor(State::ready));
    ASSERT_TRUE(kept->waitFor(State::ready));

    ASSERT_TRUE(quiet->waitFor(State::failed));
    EXPECT_EQ(quiet->lastErrorKind(), QuicTransportError::Kind::idleTimeout);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(keptConnection->state(), State::ready);
    std::promise<std::exception_ptr> acknowledged;
    keptConnection->send(Bytes(4, 1), [&](std::exception_ptr error) { acknowledged.set_value(error); });
    auto ack = acknowledged.get_future();
    ASSERT_EQ(ack.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(ack.get(), nullptr);
}

TEST_F(QuicEndpointTest, DerIdentityWorksLikePem) {
    identity_ = testing::makeTestIdentity(QuicIdentity::Encoding::der);
    server_ = QuicEndpoint::listen(0, {alpn, identity_}, queue_, [](std::shared_ptr<QuicConnection>) {});
    auto clientStates = std::make_shared<StateLog>();
    auto client = connect(trusting(), clientStates);
    EXPECT_TRUE(clientStates->waitFor(State::ready));
}

TEST_F(QuicEndpointTest, ListeningFailsClearlyOnBadIdentityOrBusyPort) {
    QuicIdentity broken = identity_;
    broken.privateKey = Bytes(std::string_view("not a key").begin(), std::string_view("not a key").end());
    EXPECT_THROW(QuicEndpoint::listen(0, {alpn, broken}, queue_, {}), QuicTransportError);
    try {
        QuicEndpoint::listen(server_->port(), {alpn, identity_}, queue_, {});
        FAIL() << "a busy port was accepted";
    } catch (const QuicTransportError& error) {
        EXPECT_EQ(error.kind(), QuicTransportError::Kind::setup);
        EXPECT_EQ(error.code(), static_cast<std::uint64_t>(EADDRINUSE));
        EXPECT_NE(std::string(error.what()).find(std::to_string(server_->port())), std::string::npos) << error.what();
    }
}

TEST_F(QuicEndpointTest, UnknownVersionGetsVersionNegotiation) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A long-header Initial-sized packet of version 0x1a2a3a4a with an 8-byte DCID and SCID.
    Bytes packet(1200, 0);
    packet[0] = 0xc0;
    packet[1] = 0x1a, packet[2] = 0x2a, packet[3] = 0x3a, packet[4] = 0x4a;
    packet[5] = 8;
    for (int i = 0; i < 8; ++i) packet[6 + i] = static_cast<std::uint8_t>(0x10 + i);
    packet[14] = 8;
    for (int i = 0; i < 8; ++i) packet[15 + i] = static_cast<std::uint8_t>(0x20 + i);
    ASSERT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1200);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t answer[1500];
    const auto length = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    ASSERT_GT(length, 7);
    // Version 0 marks version negotiation; the answer is aimed at our source ID.
    EXPECT_EQ(answer[1] | answer[2] | answer[3] | answer[4], 0);
    EXPECT_EQ(answer[5], 8);
    EXPECT_EQ(answer[6], 0x20);
}

TEST_F(QuicEndpointTest, ManyConnectionsShareOneEndpointEachWithItsOwnStream) {
    std::vector<std::shared_ptr<StateLog>> logs{std::make_shared<StateLog>(), std::make_shared<StateLog>(), std::make_shared<StateLog>()};
    std::vector<std::shared_ptr<QuicConnection>> clients;
    for (auto& log : logs) clients.push_back(connect(trusting(), log));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(logs[i]->waitFor(State::ready));
        clients[i]->send(Bytes(1, static_cast<std::uint8_t>(i)));
    }
    std::set<std::uint8_t> seen;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        auto server = waitForAccepted(i);
        ASSERT_NE(server, nullptr);
        std::promise<Bytes> first;
        server->receive(1, 1, [&](Bytes data, bool, std::exception_ptr) { first.set_value(data); });
        auto future = first.get_future();
        ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
        seen.insert(future.get().at(0));
    }
    EXPECT_EQ(seen, (std::set<std::uint8_t>{0, 1, 2}));
}

TEST_F(QuicEndpointTest, TheClientsFirstStreamIsReadWhateverItsNumber) {
    // Another QUIC stack may have used stream 0 for something of its own and speak on stream 4.
    testing::LowLevelQuicClient client(server_->port(), alpn);
    ASSERT_TRUE(client.completeHandshake(patience));
    ASSERT_TRUE(client.sendOn(4, Bytes{'V', 'T', 'Z', '1'}, patience));
    auto server = waitForAccepted();
    ASSERT_NE(server, nullptr);
    std::promise<Bytes> first;
    server->receive(4, 4, [&](Bytes data, bool, std::exception_ptr) { first.set_value(data); });
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(future.get(), (Bytes{'V', 'T', 'Z', '1'}));
    server->send(Bytes{'b', 'a', 'c', 'k'});
    EXPECT_EQ(client.receiveOn(4, 4, patience), (Bytes{'b', 'a', 'c', 'k'})) << "the answer comes on that stream";
}

TEST_F(QuicEndpointTest, HandshakesFromUnprovenAddressesAreCappedAndTheRestAskedToRetry) {
    // Half-open handshakes held far longer than the test can take, however slow the machine.
    server_ = QuicEndpoint::listen(0, {alpn, identity_, 10min, 10min}, queue_, [this](std::shared_ptr<QuicConnection> c) {
        accepted_.add(c);
    });
    // Each flooding client sends its first Initial from an address of its own and never answers.
    const std::size_t cap = QuicTuning::maxHandshakesInProgress;
    const std::size_t flood = cap + 36;
    std::vector<std::unique_ptr<testing::LowLevelQuicClient>> flooding;
    for (std::size_t i = 0; i < flood; ++i) {
        flooding.push_back(std::make_unique<testing::LowLevelQuicClient>(server_->port(), alpn));
        flooding.back()->sendFirstFlight();
    }
    std::size_t handshaking = 0;
    std::size_t retried = 0;
    for (auto& client : flooding) {
        const auto answer = client->nextDatagram(patience);
        ASSERT_TRUE(answer) << "every Initial is answered";
        const int packetType = ((*answer)[0] >> 4) & 0x3;
        if (packetType == 0) ++handshaking;
        if (packetType == 3) ++retried;
    }
    EXPECT_EQ(handshaking, cap);
    EXPECT_EQ(retried, flood - cap) << "past the cap a Retry answers, which keeps no state";

    // A client at a real address answers the Retry and is served while the flood holds every slot.
    auto states = std::make_shared<StateLog>();
    auto client = connect(trusting(), states);
    ASSERT_TRUE(states->waitFor(State::ready)) << states->lastErrorText();
    EXPECT_NE(waitForAccepted(), nullptr);
}

// While the limit holds, an address past its allowance is not answered at all: nothing is kept for its
// connection, and its client sends again later as after a loss. Other addresses are served meanwhile.
TEST_F(QuicEndpointTest, PastItsAllowanceAnAddressIsNotAnsweredWhileOthersAreServed) {
    auto limit = std::make_shared<NewConnectionLimit>(2, 1h);
    limit->hold(1h);
    QuicServerConfig config{alpn, identity_};
    config.newConnectionLimit = limit;
    server_ = QuicEndpoint::listen(0, config, queue_, [this](std::shared_ptr<QuicConnection> c) { accepted_.add(c); });
    std::vector<std::unique_ptr<testing::LowLevelQuicClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<testing::LowLevelQuicClient>(server_->port(), alpn));
        clients.back()->sendFirstFlight();
    }
    EXPECT_TRUE(clients[0]->nextDatagram(patience));
    EXPECT_TRUE(clients[1]->nextDatagram(patience));

    auto elsewhere = QuicEndpoint::client("127.0.0.2");
    auto states = std::make_shared<StateLog>();
    auto connection = elsewhere->connect("127.0.0.1", server_->port(), trusting());
    connection->setStateHandler(states->handler());
    connection->start(queue_);
    ASSERT_TRUE(states->waitFor(State::ready)) << states->lastErrorText();
    // The server answers in the order packets come; the third client's came before the other address's
    // handshake, which is done.
    EXPECT_FALSE(clients[2]->nextDatagram(0ms)) << "the third from one address is over its allowance";
    connection->cancel();
    elsewhere.reset();
}

// A client the server let in is given a token; shown from the same address it proves the client was let in
// before, and the client is taken past the limit that holds the others back. From another address it proves
// nothing.
TEST_F(QuicEndpointTest, AClientLetInBeforeIsTakenPastTheLimitFromTheSameAddressOnly) {
    auto limit = std::make_shared<NewConnectionLimit>(1, 1h);
    limit->hold(1h);
    QuicServerConfig serverConfig{alpn, identity_};
    serverConfig.newConnectionLimit = limit;
    server_ = QuicEndpoint::listen(0, serverConfig, queue_, [this](std::shared_ptr<QuicConnection> c) {
        accepted_.add(c);
    });
    testing::Recorder<Bytes> tokens;
    auto config = trusting();
    config.onReturnToken = [&tokens](Bytes token) { tokens.add(std::move(token)); };
    auto firstStates = std::make_shared<StateLog>();
    auto first = connect(config, firstStates);
    ASSERT_TRUE(firstStates->waitFor(State::ready)) << firstStates->lastErrorText();
    auto letIn = waitForAccepted(0);
    ASSERT_NE(letIn, nullptr);
    EXPECT_FALSE(letIn->cameBack());
    letIn->giveReturnToken();
    const auto token = tokens.at(0, patience);
    ASSERT_TRUE(token && !token->empty());

    config.onReturnToken = {};
    config.returnToken = *token;
    auto againStates = std::make_shared<StateLog>();
    auto again = connect(config, againStates);
    ASSERT_TRUE(againStates->waitFor(State::ready)) << "taken past its address's spent allowance";
    auto cameBack = waitForAccepted(1);
    ASSERT_NE(cameBack, nullptr);
    EXPECT_TRUE(cameBack->cameBack());

    auto elsewhere = QuicEndpoint::client("127.0.0.2");
    auto elsewhereStates = std::make_shared<StateLog>();
    auto shown = elsewhere->connect("127.0.0.1", server_->port(), config);
    shown->setStateHandler(elsewhereStates->handler());
    shown->start(queue_);
    ASSERT_TRUE(elsewhereStates->waitFor(State::ready)) << "its own address's allowance lets it in";
    auto stranger = waitForAccepted(2);
    ASSERT_NE(stranger, nullptr);
    EXPECT_FALSE(stranger->cameBack()) << "a token shown from another address proves nothing";
    shown->cancel();
    elsewhere.reset();
}

} // namespace
} // namespace quillmoor
