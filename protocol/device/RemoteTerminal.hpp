#pragma once

#include "protocol/messages/TerminalExit.hpp"
#include "protocol/messages/TerminalSize.hpp"
#include "protocol/wire/Message.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace quillmoor {

/// The device's end of one terminal shell on the host. It holds what a reattach needs (the shell's id, the
/// count of output bytes received, the terminal size) so that connections may come and go without losing
/// the shell; it does no I/O of its own. The owner gives it a send function while a terminal connection is
/// up and feeds it every received message.
///
/// One lock guards the bookkeeping; the send function and the callbacks always run after it is released, on
/// the thread that called (for `handle`, the thread that delivered the message), so a callback may call back
/// into the terminal.
class RemoteTerminal {
public:
    using Send = std::function<void(Message)>;
    using OutputHandler = std::function<void(ByteView)>;
    using RestartHandler = std::function<void()>;
    using ExitHandler = std::function<void(const TerminalExit&)>;

    static constexpr std::int64_t initialColumns = 80;
    static constexpr std::int64_t initialRows = 24;

    /// Binds the terminal to a connection and opens its shell, or resumes it from the output received so far.
    void attach(Send send);
    /// Unbinds it; the shell stays known for the next `attach`.
    void detach();
    /// Forgets the shell, so that the next `attach` asks for a new one.
    void reset();
    bool isAttached() const;

    /// Input for the shell; dropped while detached and after `close` until the next `attach`.
    void write(ByteView data);
    /// Sent at once while attached; otherwise the next `attach` carries it.
    void resize(std::int64_t columns, std::int64_t rows);
    /// Ends the shell on the host and forgets it. The send function stays held.
    void close();

    /// Consumes terminalOpened, terminalData and terminalExit; false for any other message.
    bool handle(const Message& message);

    /// Set these before the first `attach`.
    void setOnOutput(OutputHandler handler);
    void setOnRestart(RestartHandler handler);
    void setOnExit(ExitHandler handler);

private:
    void handleOpened(const Message& message);
    void handleData(const Message& message);
    void handleExit(const Message& message);

    mutable std::mutex lock_;
    Send send_;
    std::optional<Uuid> shellID_;
    std::uint64_t received_ = 0;
    TerminalSize size_{initialColumns, initialRows};
    /// Input after `close` would reach no shell.
    bool closed_ = false;
    OutputHandler onOutput_;
    RestartHandler onRestart_;
    ExitHandler onExit_;
};

} // namespace quillmoor
