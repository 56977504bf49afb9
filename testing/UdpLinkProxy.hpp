#pragma once

// A network link between devices and a host, both on loopback: datagrams from any client to `port()` go on to
// the server's port and its answers come back, each way after an added delay and, where the link is slow,
// through a bottleneck of a given rate with a short queue that drops what overflows it, as a router's does. The
// link can also go down and come back. Tests and benchmarks put a device behind it to see the host over a long
// or slow path.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

class UdpLinkProxy {
public:
    /// One direction of the link.
    struct Direction {
        /// Added to every datagram's way.
        std::chrono::microseconds delay{0};
        /// The bottleneck's rate; 0 leaves the rate alone.
        std::uint64_t bitsPerSecond = 0;
        /// What may wait for the bottleneck; a datagram that does not fit is dropped.
        std::size_t queueBytes = 64 * 1024;
    };
    struct Shape {
        Direction toServer;
        Direction toClient;

        /// `roundTrip` added, half each way.
        static Shape withRoundTrip(std::chrono::microseconds roundTrip);
        /// The host's datagrams limited to `bitsPerSecond` through a queue of `queueBytes`.
        static Shape slowToClient(std::uint64_t bitsPerSecond, std::size_t queueBytes = 64 * 1024);
    };
    /// What the link did so far.
    struct Counts {
        std::uint64_t forwarded = 0;
        /// Dropped because the bottleneck's queue was full.
        std::uint64_t overflowed = 0;
        /// Dropped while the link was down.
        std::uint64_t lost = 0;
    };

    /// Relays to the server on 127.0.0.1:`serverPort`, which sees the datagrams come from `fromAddress` (a
    /// loopback address). Throws std::runtime_error when its sockets fail.
    UdpLinkProxy(std::uint16_t serverPort, Shape shape, const std::string& fromAddress = "127.0.0.1");
    /// A link that only passes datagrams on, until it is shaped.
    explicit UdpLinkProxy(std::uint16_t serverPort);
    ~UdpLinkProxy();
    UdpLinkProxy(const UdpLinkProxy&) = delete;
    UdpLinkProxy& operator=(const UdpLinkProxy&) = delete;

    /// The port clients send to, on 127.0.0.1.
    std::uint16_t port() const { return port_; }
    /// Applies to datagrams that arrive from now on.
    void setShape(const Shape& shape);
    /// A link that is down loses every datagram, either way, until it is up again; what was already on its way
    /// still arrives.
    void setUp(bool up);
    Counts counts() const;

private:
    using Time = std::chrono::steady_clock::time_point;
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        /// The socket it leaves from and where it goes.
        int from = -1;
        sockaddr_in to{};
    };
    struct Client {
        sockaddr_in address{};
        /// Its own socket toward the server.
        int toServer = -1;
    };

    void run();
    void receiveFromClients();
    void receiveFromServer(const Client& client);
    /// Sends `bytes` on its way through one direction of the link, or counts it dropped.
    void pass(Time& busyUntil, bool toServer, std::vector<std::uint8_t> bytes, int from, const sockaddr_in& to);
    void deliverDue();
    /// How long the thread may wait for datagrams before one is due to arrive.
    timespec pollTimeout() const;
    /// Null when no socket can be had for a new client.
    const Client* clientFor(const sockaddr_in& address);

    int clientSide_ = -1;
    std::uint16_t port_ = 0;
    in_addr_t fromAddress_ = 0;
    sockaddr_in server_{};
    std::vector<std::uint8_t> buffer_;
    // The thread's alone: one socket toward the server for each client, as a NAT keeps one mapping for each;
    // when each direction's bottleneck is next free; the datagrams on their way, by when they arrive.
    std::vector<Client> clients_;
    Time toServerBusyUntil_{};
    Time toClientBusyUntil_{};
    std::multimap<Time, Datagram> inFlight_;

    mutable std::mutex lock_;
    Shape shape_;
    bool up_ = true;
    Counts counts_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quillmoor::testing
