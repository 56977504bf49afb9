// What only the plain TCP transport promises: frames from the first byte, silent cancellation, ports.

#include "testing/TransportTestSupport.hpp"
#include "protocol/transport/PeerConnection.hpp"
#include "protocol/transport/PeerListener.hpp"
#include "protocol/transport/TransportDefaults.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillmoor {
namespace {

using testing::PeerRecorder;

class TcpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_->setOnConnection([this](const std::shared_ptr<PeerConnection>& connection) {
            hostLog_->attach(*connection);
            std::lock_guard lock(mutex_);
            host_ = connection;
        });
        listener_->start(0);
    }
    void TearDown() override {
        listener_->stop();
        std::lock_guard lock(mutex_);
        if (host_) host_->cancel();
    }
    std::shared_ptr<PeerConnection> host() {
        EXPECT_TRUE(testing::eventually([&] {
            std::lock_guard lock(mutex_);
            return host_ != nullptr;
        })) << "the host never got its connection";
        std::lock_guard lock(mutex_);
        return host_;
    }

    std::shared_ptr<PeerListener> listener_ = PeerListener::make();
    std::shared_ptr<PeerRecorder> hostLog_ = std::make_shared<PeerRecorder>();
    std::mutex mutex_;
    std::shared_ptr<PeerConnection> host_;
};

TEST_F(TcpTransportTest, FramesFollowEachOtherFromTheFirstByte) {
    asio::io_context io;
    asio::ip::tcp::socket raw(io);
    raw.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *listener_->port()));
    asio::write(raw, asio::buffer(Message(MessageType::ping, Bytes(8, 7)).encoded()));
    ASSERT_TRUE(hostLog_->waitForMessages(1));
    EXPECT_EQ(hostLog_->messages().front().payload, Bytes(8, 7));

    host()->send(Message(MessageType::pong, Bytes(8, 9)));
    Bytes received(14);
    asio::read(raw, asio::buffer(received));
    EXPECT_EQ(received, Message(MessageType::pong, Bytes(8, 9)).encoded());
}

TEST_F(TcpTransportTest, CancelCallsNoHandlerWhileThePeerHearsAnOrderlyEnd) {
    auto deviceLog = std::make_shared<PeerRecorder>();
    auto device = PeerConnection::connect("127.0.0.1", *listener_->port());
    deviceLog->attach(*device);
    device->start();
    ASSERT_TRUE(deviceLog->waitForReady());
    ASSERT_TRUE(hostLog_->waitForReady());
    device->cancel();
    ASSERT_TRUE(hostLog_->waitForFailure());
    EXPECT_EQ(hostLog_->failures().front(), nullptr);
    testing::drain(device->queue());
    EXPECT_TRUE(deviceLog->failures().empty());
}

// The sockets on the listener's port, the listening one and those it accepted: each with whether it is
// close-on-exec.
std::vector<bool> closeOnExecOfSocketsOnPort(std::uint16_t port) {
    std::vector<bool> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port)
            continue;
        found.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return found;
}

TEST_F(TcpTransportTest, TheListenerAndTheConnectionsItAcceptsAreClosedOnExec) {
    asio::io_context io;
    asio::ip::tcp::socket raw(io);
    raw.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *listener_->port()));
    ASSERT_TRUE(hostLog_->waitForReady());
    host();
    EXPECT_EQ(closeOnExecOfSocketsOnPort(*listener_->port()), (std::vector<bool>{true, true}));
}

TEST_F(TcpTransportTest, ConnectingToAClosedPortFails) {
    asio::io_context io;
    asio::ip::tcp::acceptor closed(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = closed.local_endpoint().port();
    closed.close();
    auto log = std::make_shared<PeerRecorder>();
    auto device = PeerConnection::connect("127.0.0.1", port);
    log->attach(*device);
    device->start();
    ASSERT_TRUE(log->waitForFailure());
    EXPECT_NE(log->failures().front(), nullptr);
    EXPECT_EQ(log->readies(), 0);
}

TEST_F(TcpTransportTest, PortIsTheChosenOneWhileListeningAndABusyPortThrows) {
    ASSERT_TRUE(listener_->port());
    EXPECT_NE(*listener_->port(), 0);
    auto second = PeerListener::make();
    EXPECT_THROW(second->start(*listener_->port()), std::system_error);
    listener_->stop();
    EXPECT_FALSE(listener_->port());
    EXPECT_EQ(TransportDefaults::defaultPort, 7377);
}

} // namespace
} // namespace quillmoor
