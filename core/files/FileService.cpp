#include "core/files/FileService.hpp"

#include "core/files/ByteCountText.hpp"
#include "core/files/FileEntries.hpp"
#include "core/files/FileErrors.hpp"
#include "core/files/FilePlaces.hpp"
#include "platform/base/Utf8.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "platform/system/Trash.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/wire/Json.hpp"
#include "protocol/wire/WireFormat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace quillmoor {
namespace {

using FileEntries::lastComponent;

FileError failure(FileError::Code code, const std::string& message) { return {code, message}; }

std::string joined(const std::string& folder, const std::string& name) {
    return folder.size() > 0 && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/// Paths come from a device: only absolute paths without NUL bytes name anything here.
void checkPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        throw failure(FileError::Code::other, "That is not a full path on the Mac.");
}

/// A move to another volume copies. The copy is made under a hidden name beside the destination and renamed
/// into place only once it is whole, so a copy that fails half way leaves nothing behind.
void copyAcrossVolumes(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    const std::string folder = FileEntries::parentFolder(to);
    std::string staging = joined(folder, ".quillmoor-move-XXXXXX");
    if (!::mkdtemp(staging.data())) FileErrors::throwErrno(folder);
    try {
        const std::string staged = joined(staging, lastComponent(to));
        fs::copy(from, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                throw failure(FileError::Code::exists, "Something named " + lastComponent(to) + " is already there.");
            FileErrors::throwErrno(to);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    ::rmdir(staging.c_str());
}

std::string dataHomeFor(const std::string& home) {
    const char* configured = std::getenv("XDG_DATA_HOME");
    if (configured && *configured == '/') return configured;
    return home + "/.local/share";
}

// A name that is not UTF-8 cannot travel as it is: it is listed as shown, U+FFFD in place of its bad bytes, so that a
// device hears of it and refuses it, rather than copy a folder without it, unseen, and then move the folder to the
// Trash with it.
FileEntry shownAsItCanTravel(FileEntry entry) {
    entry.name = Utf8::repaired(entry.name);
    entry.path = Utf8::repaired(entry.path);
    if (entry.relativePath) entry.relativePath = Utf8::repaired(*entry.relativePath);
    return entry;
}

} // namespace

std::shared_ptr<FileService> FileService::make(std::shared_ptr<TransferSession> streams, Send send, Log log,
                                               std::string home, Options options) {
    return std::shared_ptr<FileService>(
        new FileService(std::move(streams), std::move(send), std::move(log), std::move(home), std::move(options)));
}

FileService::FileService(std::shared_ptr<TransferSession> streams, Send send, Log log, std::string home,
                         Options options)
    : streams_(std::move(streams)), send_(std::move(send)), log_(std::move(log)), home_(std::move(home)),
      options_(std::move(options)), queue_(WorkerPool::shared()) {
    if (options_.dataHome.empty()) options_.dataHome = dataHomeFor(home_);
}

bool FileService::handle(const Message& message) {
    if (message.type != MessageType::fileRequest) return false;
    try {
        start(FileRequest::decode(message.payload));
    } catch (const JsonDecodeError&) {
        try {
            const Json json = JsonCodec::parseObject(message.payload);
            const auto requestID = JsonReader(json).integer<std::uint32_t>("requestID");
            sendResponse(requestID, FileResult::Failed{failure(FileError::Code::unsupported,
                                                               "The Mac's Vantory Server is too old for this. Update it.")});
        } catch (const JsonDecodeError&) {
        }
    }
    return true;
}

void FileService::sendResponse(std::uint32_t requestID, FileResult result) {
    FileResponse response{requestID, std::move(result)};
    Bytes payload = response.encoded();
    // An answer beyond the frame limit would break the connection; the device gets a failure it can show.
    if (static_cast<std::int64_t>(payload.size()) > WireFormat::maxPayload) {
        payload = FileResponse{requestID, FileResult::Failed{failure(FileError::Code::tooMany,
                                                                     "There are too many items here to send at once.")}}
                      .encoded();
    }
    send_(Message(MessageType::fileResponse, std::move(payload)));
}

FileService::Answer FileService::makeAnswer(std::uint32_t requestID, std::shared_ptr<Once> once) {
    std::weak_ptr<FileService> weak = weak_from_this();
    return [weak, requestID, once](FileResult result) {
        {
            std::lock_guard guard(once->lock);
            if (once->taken) return false;
            once->taken = true;
        }
        if (auto self = weak.lock()) self->sendResponse(requestID, std::move(result));
        return true;
    };
}

void FileService::start(FileRequest request) {
    auto once = std::make_shared<Once>();
    Answer answer = makeAnswer(request.requestID, once);
    options_.clock->schedule(options_.answerTimeout, [this_queue = &queue_, once, answer] {
        this_queue->post([once, answer] {
            bool begun;
            {
                std::lock_guard guard(once->lock);
                begun = once->begun;
            }
            if (!begun)
                answer(FileResult::Failed{failure(
                    FileError::Code::awaitingPermission,
                    "macOS on the Mac is asking whether Vantory Server may open this. Someone at the Mac has to allow "
                    "it, or give Vantory Server Full Disk Access.")});
        });
    });
    queue_.post([self = shared_from_this(), request = std::move(request), once, answer] {
        try {
            self->perform(request, *once, answer);
        } catch (...) {
            answer(FileResult::Failed{FileErrors::from(std::current_exception())});
        }
    });
}

void FileService::perform(const FileRequest& request, Once& once, const Answer& answer) {
    std::visit(
        [&](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, FileOperation::Locations>) {
                answer(FileResult::Locations{FilePlaces::locations(home_)});
            } else if constexpr (std::is_same_v<Op, FileOperation::List>) {
                checkPath(op.path);
                list(op.path, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::Stat>) {
                checkPath(op.path);
                answer(FileResult::Entry{FileEntries::entry(op.path)});
            } else if constexpr (std::is_same_v<Op, FileOperation::MakeFolder>) {
                checkPath(op.path);
                makeFolder(op.path, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::Move>) {
                checkPath(op.from);
                checkPath(op.to);
                move(op.from, op.to, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::Trash>) {
                checkPath(op.path);
                trash(op.path, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::Enumerate>) {
                checkPath(op.path);
                enumerate(op.path, once, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::Read>) {
                checkPath(op.path);
                read(op, once, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::Write>) {
                checkPath(op.path);
                write(op, request.requestID, once, answer);
            } else if constexpr (std::is_same_v<Op, FileOperation::SetSpeedLimit>) {
                setSpeedLimit(op.bytesPerSecond, answer);
            }
        },
        request.operation.value);
}

void FileService::list(const std::string& path, const Answer& answer) {
    if (FileEntries::entry(path).kind == FileEntry::Kind::file)
        throw failure(FileError::Code::notFolder, lastComponent(path) + " is not a folder.");
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
    if (!folder) FileErrors::throwErrno(path);
    std::vector<FileEntry> entries;
    while (const dirent* item = ::readdir(folder.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        try {
            entries.push_back(shownAsItCanTravel(FileEntries::entry(joined(path, name))));
        } catch (const std::system_error&) {
            // It went away between the listing and its entry.
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return FileEntries::browserLess(a.name, b.name); });
    answer(FileResult::Entries{std::move(entries)});
}

void FileService::makeFolder(const std::string& path, const Answer& answer) {
    const LocalFolder parent = receivingFolder(FileEntries::parentFolder(path));
    if (::mkdirat(parent.descriptor(), lastComponent(path).c_str(), 0777) != 0) FileErrors::throwErrno(path);
    log_("files: made the folder " + path);
    answer(FileResult::Entry{FileEntries::entry(path)});
}

void FileService::move(const std::string& from, const std::string& to, const Answer& answer) {
    if (FileEntries::exists(to))
        throw failure(FileError::Code::exists, "Something named " + lastComponent(to) + " is already there.");
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EXDEV) FileErrors::throwErrno(from);
        copyAcrossVolumes(from, to);
        std::filesystem::remove_all(from);
    }
    log_("files: moved " + from + " to " + to);
    answer(FileResult::Entry{FileEntries::entry(to)});
}

void FileService::trash(const std::string& path, const Answer& answer) {
    Trash(options_.dataHome).moveToTrash(path);
    log_("files: moved " + path + " to the Trash");
    answer(FileResult::Done{});
}

void FileService::enumerate(const std::string& path, Once& once, const Answer& answer) {
    std::string root = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        root = resolved;
        std::free(resolved);
    }
    const std::string name = lastComponent(root);
    if (FileEntries::entry(root).kind == FileEntry::Kind::file)
        throw failure(FileError::Code::notFolder, name + " is not a folder.");
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, error);
    if (error) throw failure(FileError::Code::other, name + " could not be read.");
    const auto base = FileEntries::components(root);
    std::vector<FileEntry> entries;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        // What lies below a name that cannot travel cannot either; the name itself is told.
        if (!Utf8::isValid(walk->path().filename().string())) walk.disable_recursion_pending();
        if (static_cast<std::int64_t>(entries.size()) >= FileLimits::maxEnumerated)
            throw failure(FileError::Code::tooMany,
                          fmt::format("{} holds more than {} items, too many to copy at once.", name,
                                      FileLimits::maxEnumerated));
        once.begin();
        entries.push_back(shownAsItCanTravel(FileEntries::entry(walk->path().string(), &base)));
    }
    if (error) throw std::system_error(error);
    answer(FileResult::Entries{std::move(entries)});
}

void FileService::setSpeedLimit(std::optional<std::int64_t> bytesPerSecond, const Answer& answer) {
    streams_->outbox().setBytesPerSecond(bytesPerSecond);
    log_(bytesPerSecond ? "files: sending at most " + byteCountText(*bytesPerSecond) + "/s" : "files: no speed limit");
    answer(FileResult::Done{});
}

} // namespace quillmoor
