#include "core/agents/AgentSocketConnection.hpp"

#include "platform/runtime/AsioStrand.hpp"
#include "platform/runtime/ProcessRuntime.hpp"

#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace quillmoor {

namespace {
// One read's room: small enough to stay in the processor's cache between the read and the copy into the line.
constexpr std::size_t readChunk = 262'144;
// Reads taken one after another while the agent keeps sending, before the queue is let go for a turn.
constexpr int readsPerTurn = 64;
} // namespace

// The descriptor is held twice, as two sockets over one connection: one is touched only on the read queue,
// the other only on the write queue, so neither queue ever waits for the other. Both queues run on the
// sockets' thread: a screenshot-sized line arrives in hundreds of socket-sized pieces, each a wait that ends,
// and on the shared pool each end woke a second thread to take over the waiting. The write side waits there
// too, as Asio watches every socket it holds for arrivals: on the shared pool it woke a thread or two for every
// piece of every line that came in.
struct AgentSocketConnection::State {
    State(int fd)
        : readQueue("com.veltar.quillmoor.agent-read", ProcessRuntime::instance().sockets()),
          writeQueue("com.veltar.quillmoor.agent-write", ProcessRuntime::instance().sockets()),
          reader(asioStrand(readQueue)),
          writer(asioStrand(writeQueue)),
          rawFd(fd) {}

    SerialQueue readQueue;
    SerialQueue writeQueue;
    asio::local::stream_protocol::socket reader;
    asio::local::stream_protocol::socket writer;
    int rawFd;

    // Read queue only. Each read lands in `chunk`; its bytes are copied once, into `line`, the line being
    // cut, which is handed on whole when its newline comes. A line longer than a read starts with room for
    // as much as the last long line held, so a run of screenshot-sized lines grows no buffer twice.
    std::unique_ptr<std::uint8_t[]> chunk = std::make_unique_for_overwrite<std::uint8_t[]>(readChunk);
    Bytes line;
    std::size_t longLine = 0;

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (line.size() + count > readChunk && line.capacity() < longLine) line.reserve(longLine);
        line.insert(line.end(), bytes, bytes + count);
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
    // The copy is close-on-exec like the original: a program started meanwhile must never hold the session.
    const int writeFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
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
        std::error_code error;
        const std::size_t count = state.reader.read_some(asio::buffer(state.chunk.get(), readChunk), error);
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
    const std::uint8_t* bytes = state.chunk.get();
    for (std::size_t from = 0; from < count;) {
        const auto* newline = static_cast<const std::uint8_t*>(std::memchr(bytes + from, '\n', count - from));
        const std::size_t end = newline ? std::size_t(newline - bytes) : count;
        state.append(bytes + from, end - from);
        from = end + 1;
        if (!newline) break;
        if (state.line.size() > readChunk) state.longLine = state.line.size();
        Bytes line = std::exchange(state.line, Bytes());
        if (!line.empty() && onLine && !isClosed()) onLine(std::move(line));
    }
    if (state.line.size() > maxPendingLine) {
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
