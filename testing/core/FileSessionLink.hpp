#pragma once

// A device's files session with the host over the loopback device link: the host side runs a stream layer
// and a file service per session, as the engine does; the device side has its own stream layer and collects
// the file responses. Shared by the end-to-end tests and the transfer benchmark.

#include "core/files/FileService.hpp"
#include "testing/core/FileAnswers.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/transport/QUICPeer.hpp"
#include "testing/DeviceLink.hpp"
#include "testing/HandlerGate.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace quillmoor::testing {

class FileSessionLink {
public:
    FileSessionLink(std::filesystem::path home, const std::filesystem::path& folder)
        : home_(std::move(home)), dataHome_(folder / "data"),
          link_(folder, [this, gate = gate_](const std::shared_ptr<QUICPeer>& peer) {
              gate->pass([&] { adopt(peer); });
          }) {
        connect();
    }
    /// Once this returns, no handler of either side reaches the link's records.
    ~FileSessionLink() {
        gate_->close();
        dropConnection();
    }
    FileSessionLink(const FileSessionLink&) = delete;
    FileSessionLink& operator=(const FileSessionLink&) = delete;

    /// Opens a files session with `channels` and waits until it is ready.
    void connect(std::vector<Channel> channels = {Channel::control, Channel::transfer}) {
        dropConnection();
        std::shared_ptr<TransferSession> device;
        peer_ = link_.connect(channels, [&](const std::shared_ptr<QUICPeer>& peer) { device = prepare(peer); });
        device_ = device;
    }

    /// From now on the device sends its chunks on transfer and control by turns, as a device whose stream
    /// moves to another connection part way would.
    void alternateChunkChannels() { *alternate_ = true; }

    /// Ends the session at once, as a device that loses its network would.
    void dropConnection() {
        if (!peer_) return;
        link_.dropConnection();
        device_->close();
        peer_.reset();
        device_.reset();
    }

    /// Closes the host's side of every session, as the engine does with a device's earlier session when the
    /// device resumes with a new one.
    void closeHostSessions() {
        std::vector<std::shared_ptr<QUICPeer>> peers;
        {
            std::lock_guard guard(lock_);
            for (const auto& host : hosts_)
                if (auto peer = host->peer.lock()) peers.push_back(peer);
        }
        for (const auto& peer : peers) peer->cancel();
    }

    TransferSession& device() { return *device_; }
    QUICPeer& devicePeer() { return *peer_; }
    std::shared_ptr<TransferSession> deviceSession() { return device_; }

    /// Hands the device's messages that are not stream messages to `client` first (a file client of the
    /// device side); what it does not take is collected as before.
    void setDeviceClient(std::function<bool(const Message&)> client) {
        std::lock_guard guard(lock_);
        client_ = std::move(client);
    }
    /// Sends from the device to the host.
    std::function<void(Message)> deviceSender() { return link_.deviceSender(); }

    /// Waits until the host has received a message of `type` from the device; throws when none comes.
    void waitForHostMessage(MessageType type, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const bool received = hostReceived_.waitUntil(
            [&](const std::vector<MessageType>& types) { return std::find(types.begin(), types.end(), type) != types.end(); },
            limit);
        if (!received) throw std::runtime_error("the host received no such message");
    }

    std::uint32_t request(FileOperation operation) {
        const std::uint32_t id = nextRequest_++;
        peer_->send(Message(MessageType::fileRequest, FileRequest{id, std::move(operation)}.encoded()));
        return id;
    }

    /// The `n`-th answer to request `id`; throws when none comes within `limit`.
    FileResult answer(std::uint32_t id, std::size_t n = 1, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto answer = nthAnswer(responses_, id, n, limit);
        if (!answer) throw std::runtime_error("no answer to file request " + std::to_string(id));
        return *answer;
    }

    /// Every file request the host has received from the device, in order.
    std::vector<FileRequest> hostRequests() const { return hostRequests_.all(); }

    std::vector<std::string> log() const { return log_.all(); }

private:
    /// The device's stream layer on `peer`, and its handlers: stream messages first, then the device's file
    /// client, then the file responses the tests wait for.
    std::shared_ptr<TransferSession> prepare(const std::shared_ptr<QUICPeer>& peer) {
        auto device = std::make_shared<TransferSession>(
            StreamIDs::Side::client,
            [weak = std::weak_ptr<QUICPeer>(peer), chunksSent = chunksSent_, alternate = alternate_](Message m) {
                auto p = weak.lock();
                if (!p) return;
                if (*alternate && m.type == MessageType::transferChunk) {
                    p->send(m, (*chunksSent)++ % 2 == 0 ? Channel::transfer : Channel::control);
                    return;
                }
                p->send(m);
            },
            [weak = std::weak_ptr<QUICPeer>(peer)] {
                auto p = weak.lock();
                return p ? p->pendingBytes() : std::int64_t{0};
            });
        peer->setOnMessage([this, gate = gate_, device](Message message) {
            if (device->handle(message)) return;
            std::function<bool(const Message&)> client;
            gate->pass([&] { client = deviceClient(); });
            if (client && client(message)) return;
            if (message.type != MessageType::fileResponse) return;
            gate->pass([&] { responses_.add(FileResponse::decode(message.payload)); });
        });
        return device;
    }

    std::function<bool(const Message&)> deviceClient() {
        std::lock_guard guard(lock_);
        return client_;
    }

    struct HostSession {
        std::weak_ptr<QUICPeer> peer;
        std::shared_ptr<TransferSession> streams;
        std::shared_ptr<FileService> files;
    };

    /// The Trash inside the test's folder, whatever $XDG_DATA_HOME says.
    FileService::Options hostOptions() const {
        FileService::Options options;
        options.dataHome = dataHome_.string();
        return options;
    }

    /// What the engine does for a files session (after authentication, which these tests leave out).
    void adopt(const std::shared_ptr<QUICPeer>& peer) {
        peer->setMaxIncomingPayload(67'108'864);
        std::weak_ptr<QUICPeer> weak = peer;
        auto session = std::make_shared<HostSession>();
        session->peer = peer;
        session->streams = std::make_shared<TransferSession>(
            StreamIDs::Side::host,
            [weak](Message m) {
                if (auto p = weak.lock()) p->send(m);
            },
            [weak] {
                auto p = weak.lock();
                return p ? p->pendingBytes() : std::int64_t{0};
            });
        session->files = FileService::make(
            session->streams,
            [weak](Message m) {
                if (auto p = weak.lock()) p->send(m);
            },
            [this, gate = gate_](const std::string& line) { gate->pass([&] { log_.add(line); }); },
            home_.string(), hostOptions());
        peer->setOnMessage([this, gate = gate_, session](Message message) {
            gate->pass([&] { record(message); });
            if (!session->streams->handle(message)) session->files->handle(message);
        });
        peer->setOnFailed([session](std::exception_ptr) { session->streams->close(); });
        std::lock_guard guard(lock_);
        hosts_.push_back(session);
    }

    /// What the host received from the device, for the tests to wait on.
    void record(const Message& message) {
        if (message.type == MessageType::fileRequest) {
            try {
                hostRequests_.add(FileRequest::decode(message.payload));
            } catch (const JsonDecodeError&) {
            }
        }
        hostReceived_.add(message.type);
    }

    /// What every handler that reaches this link's records passes through. Only the records are touched
    /// under it, never the services, so that a service's own lock is never taken inside it.
    std::shared_ptr<HandlerGate> gate_ = std::make_shared<HandlerGate>();
    std::filesystem::path home_;
    std::filesystem::path dataHome_;
    std::shared_ptr<TransferSession> device_;
    /// Guards the device's file client and the host's sessions.
    std::mutex lock_;
    FileAnswers responses_;
    Recorder<std::string> log_;
    std::function<bool(const Message&)> client_;
    Recorder<MessageType> hostReceived_;
    Recorder<FileRequest> hostRequests_;
    std::vector<std::shared_ptr<HostSession>> hosts_;
    std::uint32_t nextRequest_ = 1;
    std::shared_ptr<std::atomic<bool>> alternate_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> chunksSent_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // After the state its sessions use, so that it stops listening before that goes.
    DeviceLink link_;
    std::shared_ptr<QUICPeer> peer_;
};

} // namespace quillmoor::testing
