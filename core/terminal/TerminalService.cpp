#include "core/terminal/TerminalService.hpp"

#include "core/terminal/Shell.hpp"
#include "core/terminal/ShellLaunch.hpp"
#include "platform/runtime/Await.hpp"
#include "protocol/messages/TerminalExit.hpp"
#include "protocol/messages/TerminalOpen.hpp"

#include <fmt/format.h>

#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmoor {

TerminalService::TerminalService(Clock::Duration detachedLifetime, std::optional<std::string> shellPath, Log log,
                                 std::shared_ptr<Clock> clock)
    : log_(std::move(log)),
      detachedLifetime_(detachedLifetime),
      shellPath_(std::move(shellPath)),
      clock_(std::move(clock)) {}

TerminalService::~TerminalService() = default;

std::shared_ptr<TerminalLink> TerminalService::link(Bytes clientID, std::string name, TerminalLink::Send send,
                                                    TerminalLink::Backlog backlog) {
    return std::make_shared<TerminalLink>(std::move(clientID), std::move(name), std::move(send), std::move(backlog),
                                          weak_from_this());
}

void TerminalService::closeAll() {
    std::map<Bytes, std::shared_ptr<Shell>> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(shells_);
    }
    for (auto& [clientID, shell] : taken) terminate(shell);
}

void TerminalService::close(const Bytes& clientID) {
    if (auto shell = take(clientID)) terminate(shell);
}

std::size_t TerminalService::count() const {
    std::lock_guard guard(lock_);
    return shells_.size();
}

TerminalService::Log TerminalService::log() const {
    std::lock_guard guard(logLock_);
    return log_;
}

void TerminalService::setLog(Log log) {
    std::lock_guard guard(logLock_);
    log_ = std::move(log);
}

void TerminalService::emit(const std::string& line) const {
    if (auto log = this->log()) log(line);
}

std::shared_ptr<Shell> TerminalService::shellOf(const Bytes& clientID) const {
    std::lock_guard guard(lock_);
    auto found = shells_.find(clientID);
    return found == shells_.end() ? nullptr : found->second;
}

std::shared_ptr<Shell> TerminalService::take(const Bytes& clientID) {
    std::lock_guard guard(lock_);
    auto found = shells_.find(clientID);
    if (found == shells_.end()) return nullptr;
    auto shell = std::move(found->second);
    shells_.erase(found);
    return shell;
}

void TerminalService::terminate(const std::shared_ptr<Shell>& shell) {
    shell->queue().post([shell] { shell->terminate(); });
}

void TerminalService::open(const std::shared_ptr<TerminalLink>& link, const TerminalOpen& request) {
    if (auto shell = shellOf(link->clientID())) {
        if (runAndWait(shell->queue(), [&] { return shell->attach(link, request, false); })) {
            emit(link->name() + " took up its terminal again");
            return;
        }
    }
    startShell(link, request);
}

void TerminalService::startShell(const std::shared_ptr<TerminalLink>& link, const TerminalOpen& request) {
    std::error_code error;
    auto shell = Shell::start(ShellLaunch::plan(shellPath_, ShellLaunch::Context::current()), request.columns,
                              request.rows, detachedLifetime_, clock_, error);
    if (!shell) {
        // strerror rather than the error category: this path also runs when the process is out of
        // descriptors, and needs nothing more than the C library there.
        emit("could not start a shell for " + link->name() + ": " + std::strerror(error.value()));
        TerminalExit exit;
        exit.status = 127;
        link->send(Message(MessageType::terminalExit, exit.encoded()));
        return;
    }
    std::shared_ptr<Shell> replaced;
    {
        std::lock_guard guard(lock_);
        replaced = std::exchange(shells_[link->clientID()], shell);
    }
    // Usually an ended shell that had not yet left the table. A live one (two connections of the device
    // opening at the same moment) would otherwise run on with nothing left to end it.
    if (replaced) terminate(replaced);
    // The end callback and the first device are in place before the shell is watched, so even a shell that
    // ends at once reports its exit to the device and leaves the table.
    runAndWait(shell->queue(), [&] {
        shell->setOnEnd([service = weak_from_this(), weakShell = std::weak_ptr<Shell>(shell),
                         clientID = link->clientID()] {
            auto self = service.lock();
            auto ended = weakShell.lock();
            if (!self || !ended) return;
            std::lock_guard guard(self->lock_);
            auto found = self->shells_.find(clientID);
            // A newer shell of the same device is left alone.
            if (found != self->shells_.end() && found->second == ended) self->shells_.erase(found);
        });
        shell->setOnInputDropped([service = weak_from_this(), name = link->name()] {
            if (auto self = service.lock())
                self->emit("dropped terminal input from " + name + ": 1 MiB is already waiting for the shell to read it");
        });
        shell->attach(link, request, true);
        shell->startWatching();
    });
    emit(fmt::format("{} opened a terminal ({}, pid {})", link->name(), shell->program(), shell->pid()));
}

void TerminalService::input(const Bytes& clientID, Bytes data) {
    if (auto shell = shellOf(clientID)) {
        shell->queue().post([shell, data = std::move(data)] { shell->write(data); });
    }
}

void TerminalService::resize(const Bytes& clientID, std::int64_t columns, std::int64_t rows) {
    if (auto shell = shellOf(clientID)) {
        shell->queue().post([shell, columns, rows] { shell->resize(columns, rows); });
    }
}

void TerminalService::closeFromDevice(const TerminalLink& link) {
    if (auto shell = take(link.clientID())) {
        emit(link.name() + " closed its terminal");
        terminate(shell);
    }
}

void TerminalService::detach(const std::shared_ptr<TerminalLink>& link) {
    if (auto shell = shellOf(link->clientID())) {
        shell->queue().post([shell, link] { shell->detach(link); });
    }
}

} // namespace quillmoor
