// Bulk throughput of one QUIC channel on loopback (transfer chunks from a device peer to the host's listener),
// printed beside raw TCP loopback measured in the same run, with the receive system calls the channel's two
// endpoints made per MiB moved.
//
//   quillmoor_quic_throughput [MiB]      (default 1024)

#include "bench/BenchMachine.hpp"
#include "bench/QuicChannelThroughput.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quillmoor;
using namespace std::chrono_literals;

// The process's receive calls all pass through these, which count them before making the call itself.
namespace {
std::atomic<std::uint64_t> receiveCalls{0};
} // namespace

extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout) {
    receiveCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_recvmmsg, fd, messages, count, flags, timeout));
}

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
    receiveCalls.fetch_add(1, std::memory_order_relaxed);
    return ::syscall(SYS_recvmsg, fd, message, flags);
}

extern "C" ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
    receiveCalls.fetch_add(1, std::memory_order_relaxed);
    return ::syscall(SYS_recvfrom, fd, buffer, length, flags, from, fromLength);
}

namespace {

using bench::chunkData;
using bench::chunkHeader;
using bench::gbits;
using bench::seconds;

/// Seconds to move `total` bytes over TCP; throws std::runtime_error when fewer arrive.
double measureTcp(std::uint64_t total) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(
        io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), testing::choosePort(SOCK_STREAM)));
    asio::ip::tcp::socket writer(io);
    writer.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket reader = acceptor.accept();
    const std::vector<std::uint8_t> block(chunkHeader + chunkData + 6, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t got = 0;
    std::thread sink([&] {
        std::vector<std::uint8_t> buffer(262'144);
        asio::error_code error;
        while (!error) got += reader.read_some(asio::buffer(buffer), error);
    });
    std::uint64_t sent = 0;
    asio::error_code error;
    for (; sent < total; sent += chunkData) {
        asio::write(writer, asio::buffer(block), error);
        if (error) break;
    }
    writer.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    sink.join();
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    if (got != sent / chunkData * block.size() || sent < total)
        throw std::runtime_error("TCP delivered " + std::to_string(got) + " bytes");
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t total = mebibytes * 1024 * 1024;
    if (total == 0 || total % chunkData != 0) {
        std::fprintf(stderr, "usage: %s [MiB]  (a whole number above 0)\n", argv[0]);
        return 2;
    }
    std::printf("%s\n", bench::machineLine().c_str());
    bench::ChannelRun run;
    double tcp = 0;
    std::uint64_t calls = 0;
    try {
        const auto before = receiveCalls.load();
        run = bench::measureQuicChannel(total);
        calls = receiveCalls.load() - before;
        tcp = measureTcp(total);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_quic_throughput: %s\n", error.what());
        return 1;
    }
    const double quic = run.seconds;
    std::printf("QUIC, one channel, transfer chunks: %llu MiB in %.2f s = %.2f Gbit/s\n",
                static_cast<unsigned long long>(mebibytes), quic, gbits(total, quic));
    std::printf("receive system calls, both endpoints: %.1f per MiB\n",
                static_cast<double>(calls) / static_cast<double>(mebibytes));
    std::printf("sender's 50 us back-offs: %llu, after which the backlog had run dry: %llu\n",
                static_cast<unsigned long long>(run.backOffs), static_cast<unsigned long long>(run.backOffsEndingDry));
    std::printf("raw TCP loopback:                   %llu MiB in %.2f s = %.2f Gbit/s\n",
                static_cast<unsigned long long>(mebibytes), tcp, gbits(total, tcp));
    std::printf("QUIC / TCP throughput ratio: %.3f\n", tcp / quic);
    return 0;
}
