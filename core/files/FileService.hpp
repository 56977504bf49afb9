#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/system/LocalFolder.hpp"
#include "protocol/messages/FileLimits.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResult.hpp"
#include "protocol/streams/StreamError.hpp"
#include "protocol/streams/TransferSession.hpp"
#include "protocol/wire/Message.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillmoor {

class Executor;
class FileStreamSink;

/// The host's side of a device's file session: decodes each file request, carries it out on the file system
/// on the shared worker pool (requests run in parallel), and answers with file responses. Every request gets
/// one guarded answer: its outcome, or "awaiting permission" when it has not got going in time. File contents
/// travel over the connection's transfer streams.
class FileService : public std::enable_shared_from_this<FileService> {
public:
    using Send = std::function<void(Message)>;
    using Log = std::function<void(const std::string&)>;

    struct Options {
        Clock::Duration answerTimeout = FileLimits::answerTimeout;
        std::shared_ptr<Clock> clock = Clock::system();
        /// Where the Trash lives; empty means $XDG_DATA_HOME, else home/.local/share.
        std::string dataHome;
        /// Who sends this session's uploads, the same on every connection of that device (empty when unknown):
        /// each keeps its own partial files, and finds them again when it resumes.
        std::string uploader;
    };

    static std::shared_ptr<FileService> make(std::shared_ptr<TransferSession> streams, Send send, Log log,
                                             std::string home, Options options);

    /// Takes every `fileRequest` (answering or dropping one that does not decode) and returns true; leaves
    /// every other message alone and returns false.
    bool handle(const Message& message);

private:
    /// One request's guard, shared by its work, its answer and its "awaiting permission" timer.
    struct Once {
        std::mutex lock;
        bool taken = false;
        bool begun = false;
        void begin() {
            std::lock_guard guard(lock);
            begun = true;
        }
    };
    using Answer = std::function<bool(FileResult)>;

    struct PendingWrite {
        std::string destination;
        /// The folder it goes into, and its own and its partial file's names there.
        std::shared_ptr<LocalFolder> folder;
        std::string name;
        std::string partial;
        std::shared_ptr<FileStreamSink> sink;
        std::uint32_t requestID;
        FileOperation::Write request;
    };

    FileService(std::shared_ptr<TransferSession> streams, Send send, Log log, std::string home, Options options);

    void start(FileRequest request);
    Answer makeAnswer(std::uint32_t requestID, std::shared_ptr<Once> once);
    void sendResponse(std::uint32_t requestID, FileResult result);
    void perform(const FileRequest& request, Once& once, const Answer& answer);

    void list(const std::string& path, const Answer& answer);
    void makeFolder(const std::string& path, const Answer& answer);
    void move(const std::string& from, const std::string& to, const Answer& answer);
    void trash(const std::string& path, const Answer& answer);
    void enumerate(const std::string& path, Once& once, const Answer& answer);
    void setSpeedLimit(std::optional<std::int64_t> bytesPerSecond, const Answer& answer);
    void read(const FileOperation::Read& request, Once& once, const Answer& answer);
    void write(const FileOperation::Write& request, std::uint32_t requestID, Once& once, const Answer& answer);
    void finishWrite(const PendingWrite& pending, const std::optional<StreamError>& error);
    void completeWrite(const PendingWrite& pending);
    /// The folder at `path`, reached from the deepest place this host offers without following a link.
    /// Throws `std::system_error` (ELOOP for a link met).
    LocalFolder receivingFolder(const std::string& path) const;

    std::shared_ptr<TransferSession> streams_;
    Send send_;
    Log log_;
    std::string home_;
    Options options_;
    Executor& queue_;
};

} // namespace quillmoor
