#include "core/terminal/Shell.hpp"

#include "core/terminal/Pty.hpp"
#include "core/terminal/TerminalLink.hpp"
#include "protocol/messages/TerminalExit.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "protocol/messages/TerminalProtocol.hpp"
#include "platform/runtime/AsioStrand.hpp"

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <system_error>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace quillmoor {

struct Shell::Io {
    Io(const SerialQueue& queue, int master, int pidfd)
        : master(asioStrand(queue), master), exitWatch(asioStrand(queue), pidfd) {}

    asio::posix::stream_descriptor master;
    asio::posix::stream_descriptor exitWatch;
    bool exitWatchArmed = false;
};

namespace {

std::uint16_t windowCells(std::int64_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A message that cannot be encoded is skipped rather than sent broken.
template <class Payload>
std::optional<Bytes> encodedOrNothing(const Payload& payload) {
    try {
        return payload.encoded();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Schedules `work` on the shell's queue after `delay`, holding the shell only weakly.
template <class Work>
TimerHandle scheduleOnQueue(Clock& clock, Clock::Duration delay, SerialQueue queue,
                            std::weak_ptr<Shell> weak, Work work) {
    return clock.schedule(delay, [queue, weak, work]() mutable {
        queue.post([weak, work]() mutable {
            if (auto shell = weak.lock()) work(*shell);
        });
    });
}

} // namespace

std::shared_ptr<Shell> Shell::start(const ShellLaunch& launch, std::int64_t columns, std::int64_t rows,
                                    Clock::Duration lifetime, std::shared_ptr<Clock> clock, std::error_code& error) {
    auto shell = std::make_shared<Shell>(Private{}, launch.program, std::move(clock), lifetime);
    auto arguments = launch.arguments;
    auto environment = launch.environment;
    auto argv = nullTerminated(arguments);
    auto envp = nullTerminated(environment);
    int master = -1;
    errno = 0;
    const pid_t pid = vq_pty_spawn(launch.path.c_str(), argv.data(), envp.data(),
                                   launch.directory.empty() ? nullptr : launch.directory.c_str(),
                                   windowCells(columns), windowCells(rows), &master);
    if (pid <= 0) {
        error = std::error_code(errno > 0 ? errno : EIO, std::generic_category());
        return nullptr;
    }
    // The child stays ours (unreaped) until we wait for it, so the descriptor opened here cannot name another
    // process; from here on the shell is watched, waited for and signalled through it.
    const int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        error = std::error_code(errno, std::generic_category());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(master);
        return nullptr;
    }
    shell->pid_ = pid;
    shell->io_ = std::make_unique<Io>(shell->queue_, master, pidfd);
    return shell;
}

Shell::Shell(Private, std::string program, std::shared_ptr<Clock> clock, Clock::Duration lifetime)
    : id_(Uuid::random()),
      program_(std::move(program)),
      clock_(std::move(clock)),
      lifetime_(lifetime),
      queue_("com.veltar.quillmoor.shell"),
      output_(TerminalProtocol::replayCapacity),
      readBuffer_(readChunk) {}

Shell::~Shell() {
    if (!io_ || reaped_ || !io_->exitWatch.is_open()) return;
    // Released while its process still runs (its owner went away without terminating it): nothing would ever
    // wait for the process, so end it here rather than leave it running or as a zombie.
    killpg(pid_, SIGKILL);
    pidfd_send_signal(io_->exitWatch.native_handle(), SIGKILL, nullptr, 0);
    // The descriptor may be non-blocking, so wait for it to become readable (the process has exited) first.
    pollfd exited{io_->exitWatch.native_handle(), POLLIN, 0};
    while (poll(&exited, 1, -1) < 0 && errno == EINTR) {
    }
    siginfo_t info{};
    waitid(P_PIDFD, static_cast<id_t>(exited.fd), &info, WEXITED | WNOHANG);
}

void Shell::setOnEnd(std::function<void()> onEnd) { onEnd_ = std::move(onEnd); }

void Shell::setOnInputDropped(std::function<void()> onInputDropped) { onInputDropped_ = std::move(onInputDropped); }

std::size_t Shell::keptOutput() const { return static_cast<std::size_t>(output_.end() - output_.start()); }

void Shell::startWatching() {
    armReader();
    armExitWatch();
    // The process may have ended before the watch was armed.
    queue_.post([weak = weak_from_this()] {
        if (auto shell = weak.lock()) shell->checkExit();
    });
}

void Shell::armReader() {
    if (readerArmed_ || readerSuspended_ || ended_ || terminalClosed_) return;
    readerArmed_ = true;
    io_->master.async_wait(asio::posix::stream_descriptor::wait_read,
                           [weak = weak_from_this()](const std::error_code& error) {
                               auto shell = weak.lock();
                               if (!shell) return;
                               shell->readerArmed_ = false;
                               if (!error) shell->onReadable();
                           });
}

void Shell::onReadable() {
    if (ended_ || readerSuspended_) return;
    pump();
    armReader();
}

void Shell::pump(bool mayPause) {
    const int fd = io_->master.native_handle();
    for (;;) {
        const ssize_t n = ::read(fd, readBuffer_.data(), readBuffer_.size());
        if (n > 0) {
            ByteView chunk(readBuffer_.data(), static_cast<std::size_t>(n));
            output_.append(chunk);
            if (!link_) continue;
            link_->send(Message(MessageType::terminalData, Bytes(chunk.begin(), chunk.end())));
            if (mayPause && link_->backlog() > pauseBacklog) {
                pause();
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // End of file or EIO: every descriptor of the shell's side is closed, so nothing more will come and
        // waiting for readiness again would only spin; the exit watch ends the shell.
        terminalClosed_ = true;
        return;
    }
}

void Shell::pause() {
    readerSuspended_ = true;
    scheduleOnQueue(*clock_, backPressureInterval, queue_, weak_from_this(),
                    [](Shell& shell) { shell.checkBackPressure(); });
}

void Shell::checkBackPressure() {
    if (!readerSuspended_ || ended_) return;
    if (link_ && link_->backlog() > resumeBacklog) {
        scheduleOnQueue(*clock_, backPressureInterval, queue_, weak_from_this(),
                        [](Shell& shell) { shell.checkBackPressure(); });
        return;
    }
    resumeReader();
}

void Shell::resumeReader() {
    readerSuspended_ = false;
    armReader();
}

void Shell::write(ByteView data) {
    if (ended_ || data.empty()) return;
    // A device can send faster than a stopped program reads. Once input is waiting, more is taken only up to
    // the bound and otherwise dropped whole, so that what was accepted reaches the terminal complete and in
    // order; a single large paste onto a terminal that is keeping up still goes through.
    if (pendingInputSize() > 0 && pendingInputSize() + data.size() > maxPendingInput) {
        // Said once: a device pasting into a stopped program would otherwise fill the log.
        if (auto onInputDropped = std::exchange(onInputDropped_, nullptr)) onInputDropped();
        return;
    }
    pendingInput_.insert(pendingInput_.end(), data.begin(), data.end());
    flush();
}

void Shell::flush() {
    const int fd = io_->master.native_handle();
    while (pendingInputSize() > 0) {
        const ssize_t n = ::write(fd, pendingInput_.data() + pendingStart_, pendingInputSize());
        if (n > 0) {
            pendingStart_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Written bytes are dropped from the front only now and then, so a slow reader costs no copying
            // per write.
            if (pendingStart_ > pendingInput_.size() / 2) {
                pendingInput_.erase(pendingInput_.begin(), pendingInput_.begin() + static_cast<long>(pendingStart_));
                pendingStart_ = 0;
            }
            armWriter();
            return;
        }
        break; // nothing written, or a lasting error: this input cannot be delivered
    }
    pendingInput_.clear();
    pendingStart_ = 0;
    writerArmed_ = false;
}

void Shell::armWriter() {
    if (writerArmed_) return;
    writerArmed_ = true;
    const auto generation = ++writerGeneration_;
    io_->master.async_wait(asio::posix::stream_descriptor::wait_write,
                           [weak = weak_from_this(), generation](const std::error_code& error) {
                               auto shell = weak.lock();
                               if (!shell || error || shell->ended_) return;
                               if (!shell->writerArmed_ || generation != shell->writerGeneration_) return;
                               shell->writerArmed_ = false;
                               shell->flush();
                           });
}

void Shell::resize(std::int64_t columns, std::int64_t rows) {
    if (columns <= 0 || rows <= 0 || ended_) return;
    vq_pty_resize(io_->master.native_handle(), windowCells(columns), windowCells(rows));
}

bool Shell::attach(const std::shared_ptr<TerminalLink>& link, const TerminalOpen& request, bool fresh) {
    if (ended_) return false;
    detachedTimer_.cancel();
    detachedTimer_ = {};
    link_ = link;
    const bool resume = !fresh && request.shellID && *request.shellID == id_;
    const auto replay = output_.since(resume ? request.received : 0);
    if (auto opened = encodedOrNothing(TerminalOpened{id_, replay.from, !resume || replay.gap})) {
        link_->send(Message(MessageType::terminalOpened, std::move(*opened)));
    }
    if (!replay.data.empty()) link_->send(Message(MessageType::terminalData, replay.data));
    resize(request.columns, request.rows);
    if (readerSuspended_) resumeReader();
    return true;
}

void Shell::detach(const std::shared_ptr<TerminalLink>& link) {
    if (ended_ || !link_ || link_ != link) return;
    link_.reset();
    detachedTimer_.cancel();
    detachedTimer_ = scheduleOnQueue(*clock_, lifetime_, queue_, weak_from_this(), [](Shell& shell) {
        // A device may have attached between the timer firing and this running on the queue.
        if (shell.link_ || shell.detachedTimer_.isCancelled()) return;
        shell.terminate();
    });
    if (readerSuspended_) resumeReader();
}

void Shell::terminate() {
    // Once the process has been waited for, its pid may belong to someone else: never signal it then.
    if (ended_) return;
    signalProcess(SIGHUP);
    // A hung-up shell stays until its process is gone, even when its owner lets it go at once: the kill
    // below must still come, the exit must still be waited for (no zombie) and reported to the device. The
    // wait for the exit holds it, and lets go when the shell ends and closes the descriptor.
    io_->exitWatch.async_wait(asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](const std::error_code& error) {
                                  if (!error) self->checkExit();
                              });
    scheduleOnQueue(*clock_, killGrace, queue_, weak_from_this(), [](Shell& shell) {
        if (!shell.ended_) shell.signalProcess(SIGKILL);
    });
}

void Shell::signalProcess(int signal) const {
    if (reaped_) return;
    killpg(pid_, signal);
    pidfd_send_signal(io_->exitWatch.native_handle(), signal, nullptr, 0);
}

void Shell::armExitWatch() {
    if (io_->exitWatchArmed || ended_) return;
    io_->exitWatchArmed = true;
    io_->exitWatch.async_wait(asio::posix::stream_descriptor::wait_read,
                              [weak = weak_from_this()](const std::error_code& error) {
                                  auto shell = weak.lock();
                                  if (!shell) return;
                                  shell->io_->exitWatchArmed = false;
                                  if (!error) shell->checkExit();
                              });
}

void Shell::checkExit() {
    if (ended_) return;
    siginfo_t info{};
    const int result =
        waitid(P_PIDFD, static_cast<id_t>(io_->exitWatch.native_handle()), &info, WEXITED | WNOHANG);
    // A non-blocking process descriptor answers EAGAIN instead of an empty result while the child runs.
    if ((result == 0 && info.si_pid == 0) || (result != 0 && errno == EAGAIN)) {
        armExitWatch();
        return;
    }
    TerminalExit exit;
    if (result == 0) {
        reaped_ = true;
        if (info.si_code == CLD_EXITED) {
            exit.status = info.si_status;
        } else {
            exit.signal = info.si_status;
        }
    } else {
        exit.status = 0;
    }
    // The last output is collected even while reading is paused: it is bounded by what the terminal holds,
    // and dropping it would lose the end of the shell's output.
    pump(false);
    if (link_) {
        if (auto payload = encodedOrNothing(exit)) link_->send(Message(MessageType::terminalExit, std::move(*payload)));
    }
    end();
}

void Shell::end() {
    ended_ = true;
    detachedTimer_.cancel();
    readerSuspended_ = false;
    std::error_code ignored;
    io_->master.close(ignored);
    io_->exitWatch.close(ignored);
    writerArmed_ = false;
    pendingInput_.clear();
    pendingStart_ = 0;
    link_.reset();
    auto onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    if (onEnd) onEnd();
}

} // namespace quillmoor
