#pragma once

#include "core/terminal/ShellLaunch.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/messages/ReplayBuffer.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/wire/Uuid.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace quillmoor {

class TerminalLink;

/// One login shell running for a device on a pseudo-terminal. It keeps the newest output for a device that
/// re-attaches, sends output to the attached device, slows its reading while that device's connection is
/// backed up, writes the device's keystrokes without ever blocking, survives a detach for `lifetime`, and
/// reports how the shell ended. Everything but `start` runs on the shell's own queue.
class Shell final : public std::enable_shared_from_this<Shell> {
public:
    /// The device connection's send backlog above which reading stops, and the level it must fall to again.
    static constexpr std::int64_t pauseBacklog = 1 << 20;
    static constexpr std::int64_t resumeBacklog = 512 << 10;
    static constexpr Clock::Duration backPressureInterval = std::chrono::milliseconds(20);
    /// How long a hung-up shell has before it is killed.
    static constexpr Clock::Duration killGrace = std::chrono::seconds(3);
    /// Device input waiting for the terminal is held up to this size (or one message, when larger); input
    /// beyond it is dropped.
    static constexpr std::size_t maxPendingInput = 1 << 20;
    static constexpr std::size_t readChunk = 65536;

    /// Starts `launch` on a new terminal of `columns` × `rows` (each clamped to 0…65,535). Nothing when the
    /// terminal or the process cannot be made; `error` then holds the POSIX error. Nothing is read or watched
    /// until `startWatching`.
    static std::shared_ptr<Shell> start(const ShellLaunch& launch, std::int64_t columns, std::int64_t rows,
                                        Clock::Duration lifetime, std::shared_ptr<Clock> clock,
                                        std::error_code& error);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const Uuid& id() const { return id_; }
    pid_t pid() const { return pid_; }
    const std::string& program() const { return program_; }
    SerialQueue& queue() { return queue_; }

    void setOnEnd(std::function<void()> onEnd);
    /// Called the first time device input is dropped for going past `maxPendingInput`, and never again.
    void setOnInputDropped(std::function<void()> onInputDropped);
    /// Starts reading output and watching for the process's end; called once, after the end callback and the
    /// first device are in place, so that a shell that ends at once still reports it.
    void startWatching();

    /// Attaches a device and replays the output it has not seen; false when the shell has already ended.
    bool attach(const std::shared_ptr<TerminalLink>& link, const TerminalOpen& request, bool fresh);
    void write(ByteView data);
    void resize(std::int64_t columns, std::int64_t rows);
    /// Only the link currently attached detaches; the shell then has `lifetime` left unless a device attaches.
    void detach(const std::shared_ptr<TerminalLink>& link);
    /// Hangs the shell up, and kills it if it is still there `killGrace` later.
    void terminate();

    bool ended() const { return ended_; }
    /// Bytes of output kept for replay, and device input waiting for the terminal.
    std::size_t keptOutput() const;
    std::size_t pendingInputSize() const { return pendingInput_.size() - pendingStart_; }

private:
    struct Io;
    struct Private {};

public:
    Shell(Private, std::string program, std::shared_ptr<Clock> clock, Clock::Duration lifetime);

private:
    void armReader();
    void onReadable();
    void pump(bool mayPause = true);
    void pause();
    void resumeReader();
    void checkBackPressure();
    void flush();
    void armWriter();
    void armExitWatch();
    void checkExit();
    void end();
    void signalProcess(int signal) const;

    Uuid id_;
    pid_t pid_ = -1;
    std::string program_;
    std::shared_ptr<Clock> clock_;
    Clock::Duration lifetime_;
    SerialQueue queue_;
    std::function<void()> onEnd_;
    std::function<void()> onInputDropped_;
    std::unique_ptr<Io> io_;
    ReplayBuffer output_;
    std::shared_ptr<TerminalLink> link_;
    bool readerArmed_ = false;
    bool readerSuspended_ = false;
    bool terminalClosed_ = false;
    std::uint64_t writerGeneration_ = 0;
    bool writerArmed_ = false;
    Bytes pendingInput_;
    std::size_t pendingStart_ = 0;
    Bytes readBuffer_;
    TimerHandle detachedTimer_;
    bool ended_ = false;
    bool reaped_ = false;
};

} // namespace quillmoor
