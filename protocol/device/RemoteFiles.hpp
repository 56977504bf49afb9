#pragma once

#include "protocol/messages/FileEntry.hpp"
#include "protocol/messages/FileError.hpp"
#include "protocol/messages/FileLocation.hpp"
#include "protocol/messages/FileOperation.hpp"
#include "protocol/messages/FileResult.hpp"
#include "protocol/streams/StreamSink.hpp"
#include "protocol/streams/StreamSource.hpp"
#include "protocol/streams/TransferSession.hpp"
#include "protocol/wire/Message.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillmoor {

/// The device's client of the host's file service over one connection: it sends file requests, matches the
/// answers to them by request id and turns them into typed results, and copies whole files each way as
/// byte streams of the connection's `TransferSession`.
///
/// Every call answers with a future (see protocol/device/README.md): it is fulfilled with the result or
/// holds a `FileError`, on the thread that delivered the host's answer, the stream's end or `close`. Only
/// copies can be cancelled, through a stop token; cancelling resolves them at once with "Cancelled." on the
/// cancelling thread. The owner hands every received message to `handle` and calls `close` when the
/// connection is gone.
class RemoteFiles : public std::enable_shared_from_this<RemoteFiles> {
public:
    using Send = std::function<void(Message)>;
    /// The file position a copy has reached.
    using Progress = std::function<void(std::uint64_t)>;
    class Outcome;

    static constexpr auto downloadIdleTimeout = std::chrono::seconds(30);

    /// Cancellation handlers reach the client weakly, so it must live in a shared pointer. Request ids count
    /// up from `firstRequestID` (1 for a new connection), wrapping around after 4294967295.
    static std::shared_ptr<RemoteFiles> make(std::shared_ptr<TransferSession> streams, Send send,
                                             std::uint32_t firstRequestID = 1);

    /// Takes every fileResponse (true, even when it does not decode); false for other messages.
    bool handle(const Message& message);
    /// Fails every waiting request with the lost connection; later requests fail at once, sending nothing.
    void close();

    /// Any request; a `failed` answer is thrown. Ends only with the answer or `close`.
    std::future<FileResult> perform(FileOperation operation);
    std::future<std::vector<FileLocation>> locations();
    std::future<std::vector<FileEntry>> list(const std::string& path);
    /// Everything below a folder, at every depth.
    std::future<std::vector<FileEntry>> enumerate(const std::string& path);
    /// Nothing when the host says it is not there.
    std::future<std::optional<FileEntry>> stat(const std::string& path);
    std::future<FileEntry> makeFolder(const std::string& path);
    std::future<FileEntry> move(const std::string& from, const std::string& to);
    /// Moves the item to the host user's Trash.
    std::future<void> trash(const std::string& path);
    /// Paces this side's sending at once and the host's after its answer; nothing removes the limit.
    std::future<void> setSpeedLimit(std::optional<std::int64_t> bytesPerSecond);

    /// The host's file at `path` from `offset` into `sink`; progress reports the file position reached after
    /// every write (on the stream's thread). Ends with the host's entry once the answer and the stream's last
    /// byte are both in, or with the first failure.
    std::future<FileEntry> download(const std::string& path, std::shared_ptr<StreamSink> sink, std::uint64_t offset,
                                    Progress progress, std::stop_token cancel = {});
    /// `source` (of `size` bytes) to the host's `path`; nothing is sent before the host is ready, and then
    /// once, from the offset it names (what it kept of an earlier copy, with `resume`), which progress reports
    /// first; an offset past `size` fails the copy. Ends with the entry the host stored.
    std::future<FileEntry> upload(std::shared_ptr<StreamSource> source, std::uint64_t size, const std::string& path,
                                  std::optional<Date> modified, std::optional<std::int64_t> permissions, bool replace,
                                  bool resume, Progress progress, std::stop_token cancel = {});

    /// What the caller sees of a stream that ended early.
    static FileError fileError(const StreamError& error);

private:
    /// Returns true when the request is finished.
    using AnswerHandler = std::function<bool(const FileResult&)>;

    RemoteFiles(std::shared_ptr<TransferSession> streams, Send send, std::uint32_t firstRequestID)
        : streams_(std::move(streams)), send_(std::move(send)), nextID_(firstRequestID) {}

    /// The request's id, or nothing when the client is closed (the handler has then had the lost connection).
    std::optional<std::uint32_t> sendRequest(FileOperation operation, AnswerHandler handler);
    void dropPending(std::uint32_t requestID);
    template <class T, class Convert>
    std::future<T> request(FileOperation operation, Convert convert);

    AnswerHandler downloadAnswer(std::shared_ptr<Outcome> outcome, std::uint32_t streamID);
    /// Streams from the host's first ready offset (one past the file fails the copy); later readies are
    /// ignored.
    AnswerHandler uploadAnswer(std::shared_ptr<Outcome> outcome, std::shared_ptr<StreamSource> source,
                               std::uint64_t size, std::uint32_t streamID, Progress progress);
    /// Tells the host this side is abandoning the stream.
    void sendCancel(std::uint32_t streamID);
    void cancelDownload(std::uint32_t streamID, std::uint32_t requestID, Outcome& outcome);
    void cancelUpload(std::uint32_t streamID, std::uint32_t requestID, Outcome& outcome);

    std::shared_ptr<TransferSession> streams_;
    Send send_;

    std::mutex lock_;
    std::uint32_t nextID_;
    std::map<std::uint32_t, AnswerHandler> pending_;
    bool closed_ = false;
};

} // namespace quillmoor
