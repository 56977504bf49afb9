// Bulk throughput of one QUIC channel on loopback (transfer chunks from a device peer to the host's listener),
// printed beside raw TCP loopback measured in the same run.
//
//   quillmoor_quic_throughput [MiB]      (default 1024)

#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"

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

using namespace quillmoor;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t chunkData = 262'144;
constexpr std::size_t chunkHeader = 13;
constexpr std::int64_t maxInFlight = 4'194'304;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
double gbits(std::uint64_t bytes, double s) { return static_cast<double>(bytes) * 8 / s / 1e9; }

double measureQuic(std::uint64_t total) {
    const auto folder = std::filesystem::temp_directory_path() / ("quillmoor-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    UserDefaults defaults(folder / "defaults.json");
    TrustStore trust(defaults);

    std::atomic<std::uint64_t> received{0};
    std::promise<void> done;
    auto listener = QUICListener::make();
    listener->setOnPeer([&](const std::shared_ptr<QUICPeer>& peer) {
        peer->setMaxIncomingPayload(1 << 20);
        peer->setOnMessage([&](Message message) {
            if (message.type != MessageType::transferChunk) return;
            if (received.fetch_add(message.payload.size() - chunkHeader) + message.payload.size() - chunkHeader ==
                total)
                done.set_value();
        });
    });
    listener->start(0, folder / "host");

    auto device = QUICPeer::client("127.0.0.1", *listener->port(), trust, {}, SerialQueue("bench.device"));
    std::promise<void> ready;
    device->setOnReady([&] { ready.set_value(); });
    device->startAsClient({Channel::control, Channel::transfer});
    ready.get_future().wait();

    const Message chunk(MessageType::transferChunk, Bytes(chunkHeader + chunkData, 0x5A));
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t sent = 0; sent < total; sent += chunkData) {
        // The backlog rule of the stream outbox: hand out chunks only while less than 4 MiB is unacknowledged.
        while (device->pendingBytes(Channel::transfer) >= maxInFlight) std::this_thread::sleep_for(50us);
        device->send(chunk);
    }
    done.get_future().wait();
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    device->cancel();
    listener->stop();
    std::filesystem::remove_all(folder);
    return elapsed;
}

double measureTcp(std::uint64_t total) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket writer(io);
    writer.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket reader = acceptor.accept();
    const std::vector<std::uint8_t> block(chunkHeader + chunkData + 6, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    std::thread sink([&] {
        std::vector<std::uint8_t> buffer(262'144);
        std::uint64_t got = 0;
        asio::error_code error;
        while (!error) got += reader.read_some(asio::buffer(buffer), error);
        (void)got;
    });
    for (std::uint64_t sent = 0; sent < total; sent += chunkData) asio::write(writer, asio::buffer(block));
    writer.shutdown(asio::ip::tcp::socket::shutdown_send);
    sink.join();
    return seconds(std::chrono::steady_clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t total = mebibytes * 1024 * 1024;
    if (total == 0 || total % chunkData != 0) {
        std::fprintf(stderr, "usage: %s [MiB]  (a whole number above 0)\n", argv[0]);
        return 2;
    }
    const double quic = measureQuic(total);
    const double tcp = measureTcp(total);
    std::printf("QUIC, one channel, transfer chunks: %llu MiB in %.2f s = %.2f Gbit/s\n",
                static_cast<unsigned long long>(mebibytes), quic, gbits(total, quic));
    std::printf("raw TCP loopback:                   %llu MiB in %.2f s = %.2f Gbit/s\n",
                static_cast<unsigned long long>(mebibytes), tcp, gbits(total, tcp));
    std::printf("QUIC / TCP throughput ratio: %.3f\n", tcp / quic);
    return 0;
}
