#include "protocol/device/RemoteFiles.hpp"

#include "protocol/device/RemoteFilesOutcome.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/streams/CountingSink.hpp"
#include "protocol/streams/CountingSource.hpp"

#include <atomic>

namespace quillmoor {

namespace {

FileError disconnected() { return {FileError::Code::disconnected, "The connection to the Mac was lost."}; }
FileError unexpected() { return {FileError::Code::other, "The Mac answered with something unexpected."}; }
FileError cancelled() { return {FileError::Code::cancelled, "Cancelled."}; }
FileError readyPastTheEnd() {
    return {FileError::Code::other, "The Mac asked for the file from beyond its end."};
}

void throwIfFailed(const FileResult& result) {
    if (const auto* failed = std::get_if<FileResult::Failed>(&result.value)) throw failed->error;
}

/// The answer's one expected case; a failure is thrown as the host's error, any other case as unexpected.
template <class Case>
const Case& expected(const FileResult& result) {
    throwIfFailed(result);
    const auto* found = std::get_if<Case>(&result.value);
    if (!found) throw unexpected();
    return *found;
}

RemoteFiles::Progress orNothing(RemoteFiles::Progress progress) {
    return progress ? progress : [](std::uint64_t) {};
}

} // namespace

std::shared_ptr<RemoteFiles> RemoteFiles::make(std::shared_ptr<TransferSession> streams, Send send,
                                               std::uint32_t firstRequestID) {
    return std::shared_ptr<RemoteFiles>(new RemoteFiles(std::move(streams), std::move(send), firstRequestID));
}

bool RemoteFiles::handle(const Message& message) {
    if (message.type != MessageType::fileResponse) return false;
    std::optional<FileResponse> response;
    try {
        response = FileResponse::decode(message.payload);
    } catch (const JsonDecodeError&) {
        return true;
    }
    AnswerHandler handler;
    {
        std::lock_guard guard(lock_);
        const auto found = pending_.find(response->requestID);
        if (found == pending_.end()) return true;
        handler = found->second;
    }
    if (handler(response->result)) dropPending(response->requestID);
    return true;
}

void RemoteFiles::close() {
    std::map<std::uint32_t, AnswerHandler> taken;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        taken.swap(pending_);
    }
    const FileResult lost = FileResult::Failed{disconnected()};
    for (auto& [id, handler] : taken) handler(lost);
}

std::optional<std::uint32_t> RemoteFiles::sendRequest(FileOperation operation, AnswerHandler handler) {
    std::uint32_t id = 0;
    {
        std::unique_lock guard(lock_);
        if (closed_) {
            guard.unlock();
            handler(FileResult::Failed{disconnected()});
            return std::nullopt;
        }
        id = nextID_++; // wraps from 4294967295 to 0
        pending_[id] = std::move(handler);
    }
    send_(Message(MessageType::fileRequest, FileRequest{id, std::move(operation)}.encoded()));
    return id;
}

void RemoteFiles::dropPending(std::uint32_t requestID) {
    std::lock_guard guard(lock_);
    pending_.erase(requestID);
}

template <class T, class Convert>
std::future<T> RemoteFiles::request(FileOperation operation, Convert convert) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // `close` may hand the lost connection to a request whose answer is being handled on another thread.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    sendRequest(std::move(operation), [promise, answered, convert](const FileResult& result) {
        if (answered->exchange(true)) return true;
        try {
            if constexpr (std::is_void_v<T>) {
                convert(result);
                promise->set_value();
            } else {
                promise->set_value(convert(result));
            }
        } catch (const FileError&) {
            promise->set_exception(std::current_exception());
        }
        return true;
    });
    return future;
}

std::future<FileResult> RemoteFiles::perform(FileOperation operation) {
    return request<FileResult>(std::move(operation), [](const FileResult& result) {
        throwIfFailed(result);
        return result;
    });
}

std::future<std::vector<FileLocation>> RemoteFiles::locations() {
    return request<std::vector<FileLocation>>(FileOperation::Locations{}, [](const FileResult& result) {
        return expected<FileResult::Locations>(result).locations;
    });
}

std::future<std::vector<FileEntry>> RemoteFiles::list(const std::string& path) {
    return request<std::vector<FileEntry>>(FileOperation::List{path}, [](const FileResult& result) {
        return expected<FileResult::Entries>(result).entries;
    });
}

std::future<std::vector<FileEntry>> RemoteFiles::enumerate(const std::string& path) {
    return request<std::vector<FileEntry>>(FileOperation::Enumerate{path}, [](const FileResult& result) {
        return expected<FileResult::Entries>(result).entries;
    });
}

std::future<std::optional<FileEntry>> RemoteFiles::stat(const std::string& path) {
    return request<std::optional<FileEntry>>(FileOperation::Stat{path}, [](const FileResult& result) {
        const auto* failed = std::get_if<FileResult::Failed>(&result.value);
        if (failed && failed->error.code() == FileError::Code::notFound) return std::optional<FileEntry>();
        return std::optional<FileEntry>(expected<FileResult::Entry>(result).entry);
    });
}

std::future<FileEntry> RemoteFiles::makeFolder(const std::string& path) {
    return request<FileEntry>(FileOperation::MakeFolder{path},
                              [](const FileResult& result) { return expected<FileResult::Entry>(result).entry; });
}

std::future<FileEntry> RemoteFiles::move(const std::string& from, const std::string& to) {
    return request<FileEntry>(FileOperation::Move{from, to},
                              [](const FileResult& result) { return expected<FileResult::Entry>(result).entry; });
}

std::future<void> RemoteFiles::trash(const std::string& path) {
    return request<void>(FileOperation::Trash{path}, throwIfFailed);
}

std::future<void> RemoteFiles::setSpeedLimit(std::optional<std::int64_t> bytesPerSecond) {
    streams_->outbox().setBytesPerSecond(bytesPerSecond);
    return request<void>(FileOperation::SetSpeedLimit{bytesPerSecond}, throwIfFailed);
}

std::future<FileEntry> RemoteFiles::download(const std::string& path, std::shared_ptr<StreamSink> sink,
                                             std::uint64_t offset, Progress progress, std::stop_token cancel) {
    const std::uint32_t streamID = streams_->ids().make();
    auto outcome = Outcome::make(cancel);
    auto future = outcome->future();
    if (outcome->isResolved()) return future;
    auto counting = std::make_shared<CountingSink>(std::move(sink), orNothing(std::move(progress)), offset);
    streams_->inbox().expect(streamID, counting, offset, downloadIdleTimeout, [outcome](std::optional<StreamError> end) {
        if (end)
            outcome->fail(fileError(*end));
        else
            outcome->finish(std::nullopt, true);
    });
    // A closed inbox has already ended the stream: asking the host for the file would be in vain.
    if (outcome->isResolved()) return future;
    const auto requestID = sendRequest(FileOperation::Read{path, streamID, offset}, downloadAnswer(outcome, streamID));
    if (requestID)
        Outcome::cancelWith(outcome, cancel, [weak = weak_from_this(), streamID, id = *requestID](Outcome& held) {
            if (auto self = weak.lock()) self->cancelDownload(streamID, id, held);
        });
    return future;
}

RemoteFiles::AnswerHandler RemoteFiles::downloadAnswer(std::shared_ptr<Outcome> outcome, std::uint32_t streamID) {
    return [outcome, streamID, streams = streams_](const FileResult& result) {
        if (const auto* failed = std::get_if<FileResult::Failed>(&result.value)) {
            // The host's error is what the caller sees, not the cancellation the stream then reports.
            outcome->fail(failed->error);
            streams->inbox().cancel(streamID);
        } else if (const auto* entry = std::get_if<FileResult::Entry>(&result.value)) {
            outcome->finish(entry->entry, false);
        } else {
            outcome->fail(unexpected());
        }
        return true;
    };
}

void RemoteFiles::cancelDownload(std::uint32_t streamID, std::uint32_t requestID, Outcome& outcome) {
    outcome.fail(cancelled());
    streams_->inbox().cancel(streamID);
    // The host may never answer a request whose stream is gone; its entry must not wait for that.
    dropPending(requestID);
}

std::future<FileEntry> RemoteFiles::upload(std::shared_ptr<StreamSource> source, std::uint64_t size,
                                           const std::string& path, std::optional<Date> modified,
                                           std::optional<std::int64_t> permissions, bool replace, bool resume,
                                           Progress progress, std::stop_token cancel) {
    const std::uint32_t streamID = streams_->ids().make();
    auto outcome = Outcome::make(cancel);
    auto future = outcome->future();
    if (outcome->isResolved()) return future;
    const auto requestID =
        sendRequest(FileOperation::Write{path, streamID, size, modified, permissions, replace, resume},
                    uploadAnswer(outcome, std::move(source), size, streamID, orNothing(std::move(progress))));
    if (requestID)
        Outcome::cancelWith(outcome, cancel, [weak = weak_from_this(), streamID, id = *requestID](Outcome& held) {
            if (auto self = weak.lock()) self->cancelUpload(streamID, id, held);
        });
    return future;
}

RemoteFiles::AnswerHandler RemoteFiles::uploadAnswer(std::shared_ptr<Outcome> outcome,
                                                     std::shared_ptr<StreamSource> source, std::uint64_t size,
                                                     std::uint32_t streamID, Progress progress) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    return [weak = weak_from_this(), outcome, source, size, streamID, progress, started,
            streams = streams_](const FileResult& result) {
        if (const auto* ready = std::get_if<FileResult::Ready>(&result.value)) {
            // One stream sends the file once: a second ready would send it again.
            if (started->exchange(true)) return false;
            if (ready->offset > size) {
                outcome->fail(readyPastTheEnd());
                if (auto self = weak.lock()) self->sendCancel(streamID);
                return true;
            }
            progress(ready->offset);
            streams->outbox().start(std::make_shared<CountingSource>(source, progress), streamID, ready->offset, nullptr);
            // A cancellation that ran while this answer was on its way has cancelled nothing yet.
            if (outcome->isResolved()) streams->outbox().cancel(streamID);
            return false; // the final answer is still to come
        }
        if (const auto* entry = std::get_if<FileResult::Entry>(&result.value)) {
            outcome->finish(entry->entry, true);
        } else if (const auto* failed = std::get_if<FileResult::Failed>(&result.value)) {
            streams->outbox().cancel(streamID);
            outcome->fail(failed->error);
        } else {
            outcome->fail(unexpected());
        }
        return true;
    };
}

void RemoteFiles::sendCancel(std::uint32_t streamID) {
    send_(Message(MessageType::transferControl,
                  TransferControl{streamID, TransferControl::Kind::cancel, std::nullopt}.encoded()));
}

void RemoteFiles::cancelUpload(std::uint32_t streamID, std::uint32_t requestID, Outcome& outcome) {
    streams_->outbox().cancel(streamID);
    sendCancel(streamID);
    dropPending(requestID);
    outcome.fail(cancelled());
}

FileError RemoteFiles::fileError(const StreamError& error) {
    switch (error.kind()) {
    case StreamError::Kind::cancelled: return cancelled();
    case StreamError::Kind::closed: return disconnected();
    case StreamError::Kind::failed: return {FileError::Code::other, error.what()};
    case StreamError::Kind::timedOut:
    case StreamError::Kind::tooLarge:
    case StreamError::Kind::outOfOrder: return {FileError::Code::other, "The copy stopped: " + error.description() + "."};
    }
    return {FileError::Code::other, error.what()};
}

} // namespace quillmoor
