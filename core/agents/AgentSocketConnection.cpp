#include "core/agents/AgentSocketConnection.hpp"

#include "platform/runtime/AsioStrand.hpp"

#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace quillmoor {

namespace {
// Room made before each read; the buffer doubles beyond it while a long line grows.
constexpr std::size_t readChunk = 262'144;
// Reads taken one after another while the agent keeps sending, before the queue is let go for a turn.
constexpr int readsPerTurn = 64;
} // namespace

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

    // Read queue only: bytes are read straight into `buffer`, whose first `filled` bytes are the start of a
    // line. Its bytes are left uninitialised (no clearing before each read), and it keeps its size between
    // lines, so a run of long lines costs one copy each, out to the line handed on.
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t capacity = 0;
    std::size_t filled = 0;

    /// Room for at least `room` more bytes after the first `filled`.
    void makeRoom(std::size_t room) {
        if (capacity - filled >= room) return;
        const std::size_t grown = std::max(filled + room, 2 * capacity);
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[grown]);
        if (filled) std::memcpy(larger.get(), buffer.get(), filled);
        buffer = std::move(larger);
        capacity = grown;
    }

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
    // Reads take what is there and never wait; waiting is the socket's asynchronous wait.
    state_->reader.non_blocking(true, ignored);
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

// Reads what the agent has sent, on the read queue, for as long as it keeps coming; then waits on the socket
// for more. Only the wait hands over to another thread, not every read.
void AgentSocketConnection::readAvailable() {
    auto& state = *state_;
    for (int reads = 0; reads < readsPerTurn && !isClosed(); ++reads) {
        state.makeRoom(readChunk);
        std::error_code error;
        const std::size_t count = state.reader.read_some(
            asio::buffer(state.buffer.get() + state.filled, state.capacity - state.filled), error);
        if (error == asio::error::would_block) break;
        if (error || count == 0) {
            close();
            return;
        }
        if (!takeBytes(count)) return;
    }
    if (isClosed()) return;
    state.reader.async_wait(asio::socket_base::wait_read, [weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->close();
            return;
        }
        self->readAvailable();
    });
}

bool AgentSocketConnection::takeBytes(std::size_t count) {
    auto& state = *state_;
    std::uint8_t* bytes = state.buffer.get();
    // The bytes kept from earlier reads hold no newline, so only the new ones are searched: a long line growing
    // over many reads costs one pass, not one per read.
    std::size_t lineStart = 0;
    const std::size_t end = state.filled + count;
    for (std::size_t from = state.filled; from < end;) {
        const auto* newline = static_cast<const std::uint8_t*>(std::memchr(bytes + from, '\n', end - from));
        if (!newline) break;
        const auto at = std::size_t(newline - bytes);
        if (at != lineStart && onLine && !isClosed()) onLine(Bytes(bytes + lineStart, bytes + at));
        lineStart = from = at + 1;
    }
    if (lineStart > 0) std::memmove(bytes, bytes + lineStart, end - lineStart);
    state.filled = end - lineStart;
    if (state.filled > maxPendingLine) {
        close();
        return false;
    }
    return true;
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
