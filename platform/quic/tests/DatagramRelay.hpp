#pragma once

// Passes UDP datagrams between one client and a server on loopback, as a router on the path would, and keeps
// the size of each datagram the client sent: what a test cannot see from either end.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmoor::testing {

class DatagramRelay {
public:
    /// Relays to the server on 127.0.0.1:`serverPort` whatever arrives on `port()`.
    explicit DatagramRelay(std::uint16_t serverPort);
    ~DatagramRelay();
    DatagramRelay(const DatagramRelay&) = delete;
    DatagramRelay& operator=(const DatagramRelay&) = delete;

    /// The port the client sends to.
    std::uint16_t port() const { return port_; }
    /// The sizes of the client's datagrams so far, in order.
    std::vector<std::size_t> clientDatagramSizes() const;

private:
    void run();
    void forwardFromClient();
    void forwardFromServer();

    int clientSide_ = -1;
    int serverSide_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool clientKnown_ = false;
    std::vector<std::uint8_t> buffer_;
    mutable std::mutex lock_;
    std::vector<std::size_t> sizes_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quillmoor::testing
