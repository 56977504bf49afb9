#include "core/agents/AgentSocketConnection.hpp"

#include "platform/runtime/AsioStrand.hpp"

#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <deque>
#include <atomic>
#include <mutex>
#include <unistd.h>

namespace quillmoor {

namespace {
constexpr std::size_t readChunk = 65'536;
}

// The descriptor is held twice, as two sockets over one connection: one is touched only on the read queue,
// the other only on the write queue, so neither queue ever waits for the other.
struct AgentSocketConnection::State {
    State(int fd)
        : readQueue("com.veltar.quillmoor.agent-read"),
          writeQueue("com.veltar.quillmoor.agent-write"),
          reader(asioStrand(readQueue)),
          writer(asioStrand(writeQueue)),
          rawFd(fd) {}

    SerialQueue readQueue;
    SerialQueue writeQueue;
    asio::local::stream_protocol::socket reader;
    asio::local::stream_protocol::socket writer;
    int rawFd;

    // Read queue only.
    Bytes buffer;
    std::shared_ptr<std::array<std::uint8_t, readChunk>> chunk = std::make_shared<std::array<std::uint8_t, readChunk>>();

    // Write queue only.
    std::deque<std::shared_ptr<Bytes>> outgoing;
    bool writing = false;

    // Set once each; atomics keep the read path free of locks.
    std::atomic<bool> closed = false;
    std::atomic<bool> started = false;

    // Bytes handed to `send` and not yet written, wherever they wait.
    std::atomic<std::size_t> unwritten = 0;
    mutable std::mutex reasonLock;
    std::optional<std::string> closeReason;
};

std::shared_ptr<AgentSocketConnection> AgentSocketConnection::make(int fd, std::int32_t peerPID) {
    return std::shared_ptr<AgentSocketConnection>(new AgentSocketConnection(fd, peerPID));
}

AgentSocketConnection::AgentSocketConnection(int fd, std::int32_t peerPID)
    : peerPID_(peerPID), state_(std::make_unique<State>(fd)) {
    // Writing to an agent that has gone must fail with an error rather than raise SIGPIPE: Asio's socket sends
    // use MSG_NOSIGNAL, which is the per-call form of the same promise.
    const int writeFd = ::dup(fd);
    std::error_code ignored;
    state_->reader.assign(asio::local::stream_protocol(), fd, ignored);
    if (writeFd >= 0) state_->writer.assign(asio::local::stream_protocol(), writeFd, ignored);
}

AgentSocketConnection::~AgentSocketConnection() = default;

bool AgentSocketConnection::isClosed() const { return state_->closed.load(); }

std::optional<std::string> AgentSocketConnection::closeReason() const {
    std::lock_guard guard(state_->reasonLock);
    return state_->closeReason;
}

void AgentSocketConnection::closeBecause(const std::string& reason) {
    {
        std::lock_guard guard(state_->reasonLock);
        if (isClosed()) return;
        state_->closeReason = reason;
    }
    close();
}

void AgentSocketConnection::start() {
    if (isClosed() || state_->started.exchange(true)) return;
    state_->readQueue.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->readAvailable();
    });
}

void AgentSocketConnection::readAvailable() {
    if (isClosed()) return;
    auto chunk = state_->chunk;
    state_->reader.async_read_some(asio::buffer(*chunk), [weak = weak_from_this(), chunk](std::error_code error,
                                                                                          std::size_t count) {
        auto self = weak.lock();
        if (!self) return;
        if (error || count == 0) {
            self->close();
            return;
        }
        self->takeBytes(count);
    });
}

void AgentSocketConnection::takeBytes(std::size_t count) {
    auto& buffer = state_->buffer;
    buffer.insert(buffer.end(), state_->chunk->begin(), state_->chunk->begin() + static_cast<std::ptrdiff_t>(count));

    // Bytes kept from earlier reads hold no newline, so only the new ones are searched: a long line growing
    // over many reads costs one pass, not one per read.
    auto lineStart = buffer.begin();
    auto searchFrom = buffer.end() - static_cast<std::ptrdiff_t>(count);
    for (;;) {
        const auto newline = std::find(searchFrom, buffer.end(), std::uint8_t('\n'));
        if (newline == buffer.end()) break;
        if (newline != lineStart && onLine && !isClosed()) onLine(Bytes(lineStart, newline));
        lineStart = newline + 1;
        searchFrom = lineStart;
    }
    buffer.erase(buffer.begin(), lineStart);

    if (buffer.size() > maxPendingLine) {
        close();
        return;
    }
    readAvailable();
}

void AgentSocketConnection::send(Bytes data) {
    if (isClosed()) return;
    const std::size_t waiting = state_->unwritten.fetch_add(data.size()) + data.size();
    if (waiting > maxUnwritten) {
        closeBecause("more than " + std::to_string(maxUnwritten / (1024 * 1024)) + " MiB of replies waited unread");
        return;
    }
    auto bytes = std::make_shared<Bytes>(std::move(data));
    state_->writeQueue.post([weak = weak_from_this(), bytes] {
        auto self = weak.lock();
        if (!self || self->isClosed()) return;
        self->state_->outgoing.push_back(bytes);
        if (!self->state_->writing) self->writeNext();
    });
}

void AgentSocketConnection::writeNext() {
    auto& state = *state_;
    if (state.outgoing.empty() || isClosed()) {
        state.writing = false;
        state.outgoing.clear();
        return;
    }
    state.writing = true;
    auto bytes = state.outgoing.front();
    state.outgoing.pop_front();
    asio::async_write(state.writer, asio::buffer(*bytes),
                      [weak = weak_from_this(), bytes](std::error_code error, std::size_t) {
                          auto self = weak.lock();
                          if (!self) return;
                          self->state_->unwritten -= bytes->size();
                          if (error) {
                              self->state_->writing = false;
                              self->close();
                              return;
                          }
                          self->writeNext();
                      });
}

void AgentSocketConnection::close() {
    if (state_->closed.exchange(true)) return;
    // Ends the connection for the peer at once and wakes any read or write under way; the descriptors
    // themselves are closed on their own queues, where nothing else is using them.
    ::shutdown(state_->rawFd, SHUT_RDWR);
    auto self = shared_from_this();
    state_->readQueue.post([self] {
        std::error_code ignored;
        self->state_->reader.close(ignored);
    });
    state_->writeQueue.post([self] {
        std::error_code ignored;
        self->state_->writer.close(ignored);
    });
    if (onClose) onClose();
}

} // namespace quillmoor
