// Folders on the Mac for a copy to it: every folder exists before any of its files is sent, and the folders
// of one level are made several at a time.

#include "protocol/device/TransferQueue.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace quillmoor {
namespace {


std::string lastComponent(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

/// Makes one level's folders with a few requests in flight; a failure lets the ones under way end and
/// starts no more.
class LevelOfFolders {
public:
    LevelOfFolders(const std::vector<std::string>& paths, RemoteFiles& remote) : paths_(paths), remote_(remote) {}

    void make(int atOnce) {
        {
            std::vector<std::jthread> children;
            for (int i = 0; i < atOnce && i < static_cast<int>(paths_.size()); ++i)
                children.emplace_back([this] { makeTheRest(); });
        }
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void makeTheRest() {
        for (;;) {
            const std::size_t index = next_++;
            if (index >= paths_.size()) return;
            try {
                TransferQueue::ensureFolder(paths_[index], remote_);
            } catch (...) {
                std::lock_guard guard(lock_);
                if (!failure_) failure_ = std::current_exception();
                next_ = paths_.size();
                return;
            }
        }
    }

    const std::vector<std::string>& paths_;
    RemoteFiles& remote_;
    std::atomic<std::size_t> next_{0};
    std::mutex lock_;
    std::exception_ptr failure_;
};

} // namespace

void TransferQueue::ensureFolder(const std::string& path, RemoteFiles& remote) {
    try {
        remote.makeFolder(path).get();
    } catch (const FileError& error) {
        if (error.code() != FileError::Code::exists) throw;
        // A file where the folder goes would fail every file sent into it: it fails here, once.
        const auto there = remote.stat(path).get();
        if (there && !isFolderKind(there->kind))
            throw FileError(FileError::Code::notFolder, lastComponent(path) + " is not a folder.");
    }
}

std::map<int, std::vector<std::string>> TransferQueue::foldersByDepth(const std::vector<std::string>& paths) {
    std::map<int, std::vector<std::string>> levels;
    for (const auto& path : paths) {
        int depth = 0;
        for (std::size_t start = 0; start < path.size();) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            if (end > start) ++depth;
            start = end + 1;
        }
        levels[depth].push_back(path);
    }
    return levels;
}

void TransferQueue::makeFolders(const std::vector<std::string>& paths, RemoteFiles& remote) {
    for (const auto& [depth, level] : foldersByDepth(paths)) LevelOfFolders(level, remote).make(foldersAtOnce);
}

} // namespace quillmoor
