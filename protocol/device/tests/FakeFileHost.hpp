#pragma once

// An in-memory host for the device's file client: it answers file requests from a map of paths, sends and
// receives file contents as real transfer chunks of the client's stream layer, and lets a test hold a copy
// half way, lose the connection, have the host cancel a stream, or hold and refuse requests to make folders. Everything it does runs on its own queue,
// as a host's answers arrive on a connection's thread.

#include "platform/runtime/SerialQueue.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/streams/TransferSession.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmoor::testing {

class FakeFileHost : public std::enable_shared_from_this<FakeFileHost> {
public:
    static constexpr std::size_t chunkSize = 1000;

    /// The device's side reaches the host weakly, so a copy still running after a test changes nothing.
    static std::shared_ptr<FakeFileHost> make() {
        auto host = std::shared_ptr<FakeFileHost>(new FakeFileHost());
        host->streams_ = std::make_shared<TransferSession>(StreamIDs::Side::client, host->deviceSender(),
                                                           [] { return std::int64_t{0}; });
        host->client_ = RemoteFiles::make(host->streams_, host->deviceSender());
        return host;
    }
    FakeFileHost(const FakeFileHost&) = delete;
    FakeFileHost& operator=(const FakeFileHost&) = delete;

    std::shared_ptr<RemoteFiles> client() const { return client_; }

    void putFile(const std::string& path, const std::string& contents, double modified = 700'000'000) {
        std::lock_guard guard(lock_);
        files_[path] = {contents, Date{modified}};
    }
    void putFolder(const std::string& path) {
        std::lock_guard guard(lock_);
        folders_.insert(path);
    }
    /// A link or a package, which the host lists by its kind.
    void putItem(const std::string& path, FileEntry::Kind kind) {
        std::lock_guard guard(lock_);
        others_[path] = kind;
    }
    /// An entry the next listings of `folder` carry besides what is in it, as a host may send anything.
    void addListed(const std::string& folder, FileEntry entry) {
        std::lock_guard guard(lock_);
        extraListed_[folder].push_back(std::move(entry));
    }
    std::optional<std::string> file(const std::string& path) {
        std::lock_guard guard(lock_);
        const auto found = files_.find(path);
        return found == files_.end() ? std::nullopt : std::optional(found->second.contents);
    }
    bool exists(const std::string& path) {
        std::lock_guard guard(lock_);
        return files_.contains(path) || folders_.contains(path) || others_.contains(path);
    }
    bool isFolder(const std::string& path) {
        std::lock_guard guard(lock_);
        return folders_.contains(path);
    }

    /// Requests to make folders go unanswered until `releaseFolder`.
    void holdFolders() {
        std::lock_guard guard(lock_);
        holdFolders_ = true;
    }
    /// Answers the oldest held request to make a folder.
    void releaseFolder() {
        queue_.post([this, self = shared_from_this()] {
            std::unique_lock guard(lock_);
            if (heldFolders_.empty()) return;
            const auto [id, path] = heldFolders_.front();
            heldFolders_.erase(heldFolders_.begin());
            guard.unlock();
            makeFolder(id, path);
        });
    }
    /// Answers every held request to make a folder and holds no more.
    void releaseFolders() {
        queue_.post([this, self = shared_from_this()] {
            std::unique_lock guard(lock_);
            holdFolders_ = false;
            const auto held = std::exchange(heldFolders_, {});
            guard.unlock();
            for (const auto& [id, path] : held) makeFolder(id, path);
        });
    }
    std::vector<std::string> heldFolders() {
        std::lock_guard guard(lock_);
        std::vector<std::string> paths;
        for (const auto& held : heldFolders_) paths.push_back(held.second);
        return paths;
    }
    /// The most requests to make folders that were held at once.
    std::size_t mostFoldersAtOnce() {
        std::lock_guard guard(lock_);
        return mostFoldersAtOnce_;
    }
    /// Making this folder is refused as the host refuses a folder it may not write into.
    void refuseFolder(const std::string& path) {
        std::lock_guard guard(lock_);
        refused_.insert(path);
    }

    /// Reads send at most `bytes` of each file until `release`.
    void holdReadsAfter(std::uint64_t bytes) {
        std::lock_guard guard(lock_);
        readLimit_ = bytes;
    }
    /// Held reads go on, up to `nextLimit` when one is given.
    void release(std::optional<std::uint64_t> nextLimit = std::nullopt) {
        queue_.post([this, self = shared_from_this(), nextLimit] {
            std::vector<Reading> held;
            {
                std::lock_guard guard(lock_);
                readLimit_ = nextLimit;
                held.swap(held_);
            }
            for (auto& reading : held) sendFrom(reading);
        });
    }
    /// Trash requests go unanswered until `answerTrash`.
    void holdTrash() {
        std::lock_guard guard(lock_);
        holdTrash_ = true;
    }
    /// Answers the held trash requests with `result`, without trashing anything.
    void answerTrash(FileResult result) {
        queue_.post([this, self = shared_from_this(), result] {
            std::vector<std::uint32_t> held;
            {
                std::lock_guard guard(lock_);
                holdTrash_ = false;
                held.swap(heldTrash_);
            }
            for (auto id : held) answer(id, result);
        });
    }
    /// The next read's stream is cancelled by the host after its first chunk.
    void cancelNextReadFromHost() {
        std::lock_guard guard(lock_);
        cancelNextRead_ = true;
    }
    /// The next read's answer claims `extra` bytes more than the stream carries.
    void overstateNextRead(std::uint64_t extra) {
        std::lock_guard guard(lock_);
        overstate_ = extra;
    }

    /// The connection is gone: whatever waits on it fails with the lost connection.
    void drop() {
        client_->close();
        streams_->close();
    }

    std::vector<FileRequest> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<FileOperation::Read> reads() { return operations<FileOperation::Read>(); }
    std::vector<FileOperation::List> listings() { return operations<FileOperation::List>(); }
    std::vector<FileOperation::Write> writes() { return operations<FileOperation::Write>(); }
    std::vector<FileOperation::Trash> trashes() { return operations<FileOperation::Trash>(); }
    std::vector<FileOperation::MakeFolder> madeFolders() { return operations<FileOperation::MakeFolder>(); }
    /// The most reads and writes that were under way at once.
    int mostAtOnce() {
        std::lock_guard guard(lock_);
        return mostAtOnce_;
    }
    /// Bytes of held reads sent so far.
    std::uint64_t heldBytesSent() {
        std::lock_guard guard(lock_);
        std::uint64_t sent = 0;
        for (const auto& reading : held_) sent += reading.position;
        return sent;
    }
    std::size_t heldReads() {
        std::lock_guard guard(lock_);
        return held_.size();
    }
    std::size_t heldTrashes() {
        std::lock_guard guard(lock_);
        return heldTrash_.size();
    }

private:
    struct StoredFile {
        std::string contents;
        Date modified;
    };
    struct Reading {
        std::uint32_t streamID;
        std::string contents;
        std::uint64_t position;
    };
    struct Writing {
        std::uint32_t requestID;
        FileOperation::Write request;
        std::string contents;
    };

    FakeFileHost() : queue_("com.veltar.quillmoor.test.fakehost") {}

    std::function<void(Message)> deviceSender() {
        return [weak = weak_from_this()](Message message) {
            if (auto self = weak.lock()) self->queue_.post([self, message] { self->receive(message); });
        };
    }

    template <class Operation>
    std::vector<Operation> operations() {
        std::vector<Operation> found;
        for (const auto& request : requests())
            if (const auto* operation = std::get_if<Operation>(&request.operation.value)) found.push_back(*operation);
        return found;
    }

    void receive(const Message& message) {
        if (message.type == MessageType::fileRequest) return serve(FileRequest::decode(message.payload));
        if (message.type == MessageType::transferChunk) return store(TransferChunk::decode(message.payload));
        if (message.type == MessageType::transferControl) {
            const auto control = TransferControl::decode(message.payload);
            std::lock_guard guard(lock_);
            underWay_ -= static_cast<int>(std::erase_if(held_, [&](const Reading& r) { return r.streamID == control.streamID; }));
            underWay_ -= static_cast<int>(writing_.erase(control.streamID));
        }
    }

    void serve(const FileRequest& request) {
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        std::visit([&](const auto& operation) { perform(request.requestID, operation); }, request.operation.value);
    }

    FileEntry entryOf(const std::string& path) {
        FileEntry entry;
        entry.path = path;
        entry.name = path.substr(path.rfind('/') + 1);
        if (folders_.contains(path)) {
            entry.kind = FileEntry::Kind::folder;
            return entry;
        }
        if (const auto other = others_.find(path); other != others_.end()) {
            entry.kind = other->second;
            return entry;
        }
        const auto& file = files_.at(path);
        entry.size = file.contents.size();
        entry.modified = file.modified;
        entry.permissions = 0640;
        return entry;
    }

    void perform(std::uint32_t id, const FileOperation::Stat& stat) {
        std::unique_lock guard(lock_);
        if (!files_.contains(stat.path) && !folders_.contains(stat.path) && !others_.contains(stat.path)) {
            guard.unlock();
            return answer(id, FileResult::Failed{{FileError::Code::notFound, "It is no longer there."}});
        }
        const FileEntry entry = entryOf(stat.path);
        guard.unlock();
        answer(id, FileResult::Entry{entry});
    }

    void perform(std::uint32_t id, const FileOperation::Read& read) {
        std::unique_lock guard(lock_);
        if (!files_.contains(read.path)) {
            guard.unlock();
            return answer(id, FileResult::Failed{{FileError::Code::notFound, "It is no longer there."}});
        }
        FileEntry entry = entryOf(read.path);
        *entry.size += std::exchange(overstate_, 0);
        mostAtOnce_ = std::max(mostAtOnce_, ++underWay_);
        Reading reading{read.streamID, files_.at(read.path).contents, read.offset};
        const bool cancel = std::exchange(cancelNextRead_, false);
        guard.unlock();
        answer(id, FileResult::Entry{entry});
        if (cancel) {
            sendChunk(reading.streamID, reading.position, reading.contents.substr(reading.position, chunkSize), false);
            toDevice(Message(MessageType::transferControl, TransferControl{reading.streamID}.encoded()));
            std::lock_guard held(lock_);
            --underWay_;
            return;
        }
        sendFrom(reading);
    }

    /// Sends what the read limit allows and keeps the rest for `release`.
    void sendFrom(Reading reading) {
        for (;;) {
            std::unique_lock guard(lock_);
            if (readLimit_ && reading.position >= *readLimit_ && reading.position < reading.contents.size()) {
                held_.push_back(reading);
                return;
            }
            guard.unlock();
            const std::size_t count = std::min(chunkSize, reading.contents.size() - reading.position);
            const bool last = reading.position + count == reading.contents.size();
            sendChunk(reading.streamID, reading.position, reading.contents.substr(reading.position, count), last);
            reading.position += count;
            if (last) break;
        }
        std::lock_guard guard(lock_);
        --underWay_;
    }

    void perform(std::uint32_t id, const FileOperation::Write& write) {
        std::unique_lock guard(lock_);
        const auto kept = partials_.find(write.path);
        const std::uint64_t offset = write.resume && kept != partials_.end() ? kept->second.size() : 0;
        writing_[write.streamID] = {id, write, offset ? kept->second : std::string()};
        mostAtOnce_ = std::max(mostAtOnce_, ++underWay_);
        guard.unlock();
        answer(id, FileResult::Ready{offset});
    }

    void store(const TransferChunk& chunk) {
        std::unique_lock guard(lock_);
        const auto found = writing_.find(chunk.streamID);
        if (found == writing_.end()) return;
        Writing& writing = found->second;
        writing.contents.append(chunk.bytes.begin(), chunk.bytes.end());
        partials_[writing.request.path] = writing.contents;
        if (!chunk.isLast()) return;
        files_[writing.request.path] = {writing.contents, writing.request.modified.value_or(Date{})};
        partials_.erase(writing.request.path);
        const auto id = writing.requestID;
        const FileEntry entry = entryOf(writing.request.path);
        writing_.erase(found);
        --underWay_;
        guard.unlock();
        answer(id, FileResult::Entry{entry});
    }

    void perform(std::uint32_t id, const FileOperation::Trash& trash) {
        std::unique_lock guard(lock_);
        if (holdTrash_) {
            heldTrash_.push_back(id);
            return;
        }
        if (!files_.contains(trash.path) && !folders_.contains(trash.path) && !others_.contains(trash.path)) {
            guard.unlock();
            return answer(id, FileResult::Failed{{FileError::Code::notFound, "It is no longer there."}});
        }
        const std::string below = trash.path + "/";
        std::erase_if(files_, [&](const auto& item) { return item.first == trash.path || item.first.starts_with(below); });
        std::erase_if(folders_, [&](const auto& item) { return item == trash.path || item.starts_with(below); });
        std::erase_if(others_, [&](const auto& item) { return item.first == trash.path || item.first.starts_with(below); });
        guard.unlock();
        answer(id, FileResult::Done{});
    }

    void perform(std::uint32_t id, const FileOperation::List& list) {
        std::unique_lock guard(lock_);
        const std::string below = list.path + "/";
        std::vector<FileEntry> entries;
        auto add = [&](const std::string& path) {
            if (path.starts_with(below) && path.find('/', below.size()) == std::string::npos) entries.push_back(entryOf(path));
        };
        for (const auto& folder : folders_) add(folder);
        for (const auto& [path, file] : files_) add(path);
        for (const auto& [path, kind] : others_) add(path);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& extra : extraListed_[list.path]) entries.push_back(extra);
        guard.unlock();
        answer(id, FileResult::Entries{entries});
    }

    void perform(std::uint32_t id, const FileOperation::Enumerate& enumerate) {
        std::unique_lock guard(lock_);
        const std::string below = enumerate.path + "/";
        std::vector<FileEntry> entries;
        auto add = [&](const std::string& path) {
            if (!path.starts_with(below)) return;
            entries.push_back(entryOf(path));
            entries.back().relativePath = path.substr(below.size());
        };
        for (const auto& folder : folders_) add(folder);
        for (const auto& [path, file] : files_) add(path);
        for (const auto& [path, kind] : others_) add(path);
        for (const auto& extra : extraListed_[enumerate.path]) entries.push_back(extra);
        guard.unlock();
        answer(id, FileResult::Entries{entries});
    }

    void perform(std::uint32_t id, const FileOperation::MakeFolder& make) {
        std::unique_lock guard(lock_);
        if (holdFolders_) {
            heldFolders_.emplace_back(id, make.path);
            mostFoldersAtOnce_ = std::max(mostFoldersAtOnce_, heldFolders_.size());
            return;
        }
        guard.unlock();
        makeFolder(id, make.path);
    }

    void makeFolder(std::uint32_t id, const std::string& path) {
        std::unique_lock guard(lock_);
        const std::string name = path.substr(path.rfind('/') + 1);
        std::optional<FileError> refusal;
        if (refused_.contains(path))
            refusal = FileError(FileError::Code::permissionDenied, "Vantory Server cannot write into " + name + ".");
        else if (files_.contains(path) || folders_.contains(path) || others_.contains(path))
            refusal = FileError(FileError::Code::exists, "Something named " + name + " is already there.");
        else
            folders_.insert(path);
        const FileEntry entry = refusal ? FileEntry{} : entryOf(path);
        guard.unlock();
        if (refusal) return answer(id, FileResult::Failed{*refusal});
        answer(id, FileResult::Entry{entry});
    }

    template <class Operation>
    void perform(std::uint32_t id, const Operation&) {
        answer(id, FileResult::Failed{{FileError::Code::unsupported, "Not in this test."}});
    }

    void answer(std::uint32_t id, FileResult result) {
        toDevice(Message(MessageType::fileResponse, FileResponse{id, std::move(result)}.encoded()));
    }
    void sendChunk(std::uint32_t stream, std::uint64_t offset, const std::string& bytes, bool last) {
        TransferChunk chunk{stream, offset, {std::uint8_t(last ? TransferChunk::Flags::last : 0)},
                            Bytes(bytes.begin(), bytes.end())};
        toDevice(Message(MessageType::transferChunk, chunk.encoded()));
    }
    void toDevice(const Message& message) {
        if (!streams_->handle(message)) client_->handle(message);
    }

    SerialQueue queue_;
    std::shared_ptr<TransferSession> streams_;
    std::shared_ptr<RemoteFiles> client_;

    std::mutex lock_;
    std::map<std::string, StoredFile> files_;
    std::set<std::string> folders_;
    std::map<std::string, FileEntry::Kind> others_;
    std::map<std::string, std::vector<FileEntry>> extraListed_;
    bool holdFolders_ = false;
    std::vector<std::pair<std::uint32_t, std::string>> heldFolders_;
    std::size_t mostFoldersAtOnce_ = 0;
    std::set<std::string> refused_;
    std::map<std::string, std::string> partials_;
    std::vector<FileRequest> requests_;
    std::optional<std::uint64_t> readLimit_;
    std::vector<Reading> held_;
    std::map<std::uint32_t, Writing> writing_;
    bool holdTrash_ = false;
    std::vector<std::uint32_t> heldTrash_;
    bool cancelNextRead_ = false;
    std::uint64_t overstate_ = 0;
    int underWay_ = 0;
    int mostAtOnce_ = 0;
};

} // namespace quillmoor::testing
