#include "core/agents/AgentSocketListener.hpp"

#include "core/agents/AgentSocketError.hpp"
#include "platform/runtime/AsioStrand.hpp"
#include "platform/system/SupportFolder.hpp"

#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace quillmoor {

namespace {

using Acceptor = asio::local::stream_protocol::acceptor;

std::optional<sockaddr_un> makeUnixAddress(const std::string& path) {
    if (path.size() > AgentSocketListener::maxPathBytes) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Makes the folder and any missing parents owner-only. A folder that already exists wider is tightened: the
// socket's own mode is set only after bind, and until then the folder is what keeps other users out.
void prepareFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = path.substr(0, slash);
    for (std::size_t next = folder.find('/', 1);; next = folder.find('/', next + 1)) {
        const std::string prefix = folder.substr(0, next);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (next == std::string::npos) break;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
}

enum class Probe { nobodyListens, someoneListens, undecided };

Probe probe(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Probe::undecided;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (result == 0) return Probe::someoneListens;
    return error == ECONNREFUSED ? Probe::nobodyListens : Probe::undecided;
}

// A socket file left by a process that no longer listens is replaced. Only a socket that refused a connection is
// removed: a live listener, a file that is not a socket, or a probe that could not be made is left for bind to
// report.
void clearStaleSocket(const std::string& path, const sockaddr_un& address) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    const Probe answer = probe(address);
    if (answer == Probe::someoneListens) throw AgentSocketError::inUse(path);
    if (answer == Probe::nobodyListens && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
}

} // namespace

std::string defaultAgentSocketPath() { return (SupportFolder::path() / "agent.sock").string(); }

struct AgentSocketListener::State {
    SerialQueue queue{"com.veltar.quillmoor.agent-listener"};
    mutable std::mutex lock;
    int fd = -1;
    std::shared_ptr<Acceptor> acceptor;
    // The file bind made: a listener let go of late must not remove the file of the one that replaced it.
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

void unlinkIfStill(const std::string& path, dev_t device, ino_t inode) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) ::unlink(path.c_str());
}

} // namespace

std::shared_ptr<AgentSocketListener> AgentSocketListener::make(std::string path) {
    return std::shared_ptr<AgentSocketListener>(new AgentSocketListener(std::move(path)));
}

AgentSocketListener::AgentSocketListener(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {}

AgentSocketListener::~AgentSocketListener() {
    if (state_->fd >= 0) unlinkIfStill(path_, state_->device, state_->inode);
    if (state_->acceptor) {
        std::error_code ignored;
        state_->acceptor->close(ignored);
    }
}

bool AgentSocketListener::isListening() const {
    std::lock_guard guard(state_->lock);
    return state_->fd >= 0;
}

void AgentSocketListener::start() {
    if (isListening()) return;
    prepareFolder(path_);
    const auto address = makeUnixAddress(path_);
    if (!address) throw AgentSocketError::pathTooLong(path_);
    clearStaleSocket(path_, *address);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw AgentSocketError::system("socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        const int error = errno;
        ::close(fd);
        throw AgentSocketError::system("bind", error);
    }
    ::chmod(path_.c_str(), 0600);
    struct stat bound {};
    ::lstat(path_.c_str(), &bound);
    if (::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        throw AgentSocketError::system("listen", error);
    }

    auto acceptor = std::make_shared<Acceptor>(asioStrand(state_->queue));
    std::error_code ignored;
    acceptor->assign(asio::local::stream_protocol(), fd, ignored);
    {
        std::lock_guard guard(state_->lock);
        state_->fd = fd;
        state_->acceptor = acceptor;
        state_->device = bound.st_dev;
        state_->inode = bound.st_ino;
    }
    state_->queue.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->armAccept();
    });
}

void AgentSocketListener::stop() {
    std::shared_ptr<Acceptor> acceptor;
    dev_t device = 0;
    ino_t inode = 0;
    {
        std::lock_guard guard(state_->lock);
        if (state_->fd < 0) return;
        state_->fd = -1;
        acceptor = std::move(state_->acceptor);
        device = state_->device;
        inode = state_->inode;
    }
    unlinkIfStill(path_, device, inode);
    // The acceptor is used only on the listener's queue: closing it there cancels the pending wait.
    state_->queue.post([acceptor] {
        std::error_code ignored;
        acceptor->close(ignored);
    });
}

void AgentSocketListener::armAccept() {
    std::shared_ptr<Acceptor> acceptor;
    {
        std::lock_guard guard(state_->lock);
        acceptor = state_->acceptor;
    }
    if (!acceptor || !acceptor->is_open()) return;
    acceptor->async_wait(Acceptor::wait_read, [weak = weak_from_this(), acceptor](std::error_code error) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted || !acceptor->is_open()) return;
        self->acceptConnection();
        self->armAccept();
    });
}

void AgentSocketListener::acceptConnection() {
    int listenFd;
    {
        std::lock_guard guard(state_->lock);
        listenFd = state_->fd;
    }
    if (listenFd < 0) return;
    // The accepted descriptor is blocking; each connection manages its own descriptor from here on.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;

    // The peer must be this user; a peer whose identity cannot be read is refused like a stranger.
    ucred credentials{};
    credentials.uid = 0;
    socklen_t length = sizeof credentials;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                       length == sizeof credentials;
    if (!known || credentials.uid != ::getuid()) {
        ::close(fd);
        if (onRefused) onRefused("refused an agent connection from user " + std::to_string(credentials.uid));
        return;
    }
    if (!onConnection) {
        ::close(fd);
        return;
    }
    onConnection(AgentSocketConnection::make(fd, static_cast<std::int32_t>(credentials.pid)));
}

} // namespace quillmoor
