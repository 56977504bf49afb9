#include "protocol/device/RemoteTerminal.hpp"

#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalOpened.hpp"
#include "protocol/wire/Json.hpp"

namespace quillmoor {

void RemoteTerminal::attach(Send send) {
    TerminalOpen open;
    {
        std::lock_guard guard(lock_);
        send_ = send;
        closed_ = false;
        open = {shellID_, received_, size_.columns, size_.rows};
    }
    if (send) send(Message(MessageType::terminalOpen, open.encoded()));
}

void RemoteTerminal::detach() {
    std::lock_guard guard(lock_);
    send_ = nullptr;
}

void RemoteTerminal::reset() {
    std::lock_guard guard(lock_);
    shellID_.reset();
    received_ = 0;
}

bool RemoteTerminal::isAttached() const {
    std::lock_guard guard(lock_);
    return bool(send_);
}

void RemoteTerminal::write(ByteView data) {
    if (data.empty()) return;
    Send send;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        send = send_;
    }
    if (send) send(Message(MessageType::terminalData, Bytes(data.begin(), data.end())));
}

void RemoteTerminal::resize(std::int64_t columns, std::int64_t rows) {
    const TerminalSize size{columns, rows};
    Send send;
    {
        std::lock_guard guard(lock_);
        if (size == size_) return;
        size_ = size;
        send = send_;
    }
    if (send) send(Message(MessageType::terminalResize, size.encoded()));
}

void RemoteTerminal::close() {
    Send send;
    {
        std::lock_guard guard(lock_);
        send = send_;
        shellID_.reset();
        received_ = 0;
        closed_ = true;
    }
    if (send) send(Message(MessageType::terminalClose));
}

bool RemoteTerminal::handle(const Message& message) {
    switch (message.type) {
    case MessageType::terminalOpened: handleOpened(message); return true;
    case MessageType::terminalData: handleData(message); return true;
    case MessageType::terminalExit: handleExit(message); return true;
    default: return false;
    }
}

void RemoteTerminal::handleOpened(const Message& message) {
    TerminalOpened opened;
    try {
        opened = TerminalOpened::decode(message.payload);
    } catch (const JsonDecodeError&) {
        return;
    }
    RestartHandler onRestart;
    {
        std::lock_guard guard(lock_);
        shellID_ = opened.shellID;
        received_ = opened.offset;
        onRestart = onRestart_;
    }
    if (opened.restart && onRestart) onRestart();
}

void RemoteTerminal::handleData(const Message& message) {
    OutputHandler onOutput;
    {
        std::lock_guard guard(lock_);
        received_ += message.payload.size();
        onOutput = onOutput_;
    }
    if (onOutput) onOutput(message.payload);
}

void RemoteTerminal::handleExit(const Message& message) {
    TerminalExit exit;
    try {
        exit = TerminalExit::decode(message.payload);
    } catch (const JsonDecodeError&) {
        exit = {};
    }
    ExitHandler onExit;
    {
        std::lock_guard guard(lock_);
        shellID_.reset();
        received_ = 0;
        onExit = onExit_;
    }
    if (onExit) onExit(exit);
}

void RemoteTerminal::setOnOutput(OutputHandler handler) {
    std::lock_guard guard(lock_);
    onOutput_ = std::move(handler);
}

void RemoteTerminal::setOnRestart(RestartHandler handler) {
    std::lock_guard guard(lock_);
    onRestart_ = std::move(handler);
}

void RemoteTerminal::setOnExit(ExitHandler handler) {
    std::lock_guard guard(lock_);
    onExit_ = std::move(handler);
}

} // namespace quillmoor
