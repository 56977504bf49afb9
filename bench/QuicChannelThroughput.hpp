#pragma once

// Bulk throughput of one QUIC channel on loopback: transfer chunks from a device peer to the host's listener,
// handed out under the stream outbox's backlog rule. The baseline the transfer benchmarks compare against.

#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/QUICListener.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "testing/EnvironmentRanges.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace quillmoor::bench {

using namespace std::chrono_literals;

inline constexpr std::size_t chunkData = 262'144;
inline constexpr std::size_t chunkHeader = 13;
inline constexpr std::int64_t maxInFlight = 4'194'304;

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double gbits(std::uint64_t bytes, double s) { return static_cast<double>(bytes) * 8 / s / 1e9; }

/// One run of the channel: its time, and how the sender's back-off under the backlog rule went. A back-off
/// after which the backlog had run dry left the channel idle, so the run measured the sender's sleep too.
struct ChannelRun {
    double seconds = 0;
    std::uint64_t backOffs = 0;
    std::uint64_t backOffsEndingDry = 0;
};

/// Moves `total` bytes (a multiple of `chunkData`). Throws std::runtime_error when the channel does not open, or
/// does not deliver every byte within ten minutes.
inline ChannelRun measureQuicChannel(std::uint64_t total) {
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
    listener->start(testing::choosePort(SOCK_DGRAM), folder / "host");

    auto device = QUICPeer::client("127.0.0.1", *listener->port(), trust, {}, SerialQueue("bench.device"));
    std::promise<void> ready;
    device->setOnReady([&] { ready.set_value(); });
    device->startAsClient({Channel::control, Channel::transfer});
    if (ready.get_future().wait_for(30s) != std::future_status::ready) throw std::runtime_error("the QUIC channel did not open");

    const Message chunk(MessageType::transferChunk, Bytes(chunkHeader + chunkData, 0x5A));
    ChannelRun run;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t sent = 0; sent < total; sent += chunkData) {
        // The backlog rule of the stream outbox: hand out chunks only while less than 4 MiB is unacknowledged.
        while (device->pendingBytes(Channel::transfer) >= maxInFlight) {
            std::this_thread::sleep_for(50us);
            ++run.backOffs;
            if (device->pendingBytes(Channel::transfer) == 0) ++run.backOffsEndingDry;
        }
        device->send(chunk);
    }
    const bool arrived = done.get_future().wait_for(600s) == std::future_status::ready;
    run.seconds = seconds(std::chrono::steady_clock::now() - start);
    device->cancel();
    listener->stop();
    std::filesystem::remove_all(folder);
    if (!arrived)
        throw std::runtime_error("the QUIC channel delivered " + std::to_string(received.load()) + " of " +
                                 std::to_string(total) + " bytes");
    return run;
}

} // namespace quillmoor::bench
