#pragma once

// Shared by the transfer queue's tests: tasks planned the way planning makes them, a planner that copies
// single files, and waiting for a job to reach a state.

#include "platform/base/Bytes.hpp"
#include "platform/system/LocalFiles.hpp"
#include "protocol/device/TransferQueue.hpp"
#include "testing/Eventually.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <optional>

namespace quillmoor::testing {

using namespace std::chrono_literals;

/// How long a test waits for something the queue does on other threads: far above what it takes.
inline constexpr auto transferPatience = 120s;

inline constexpr std::uint64_t MiB = 1 << 20;

/// The device's own home folder in the planning and queue tests.
inline const std::string home = "/Users/ann";

/// What a file holds now, whole.
inline Bytes contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

/// The answer the host gives within `transferPatience`; a host that stays silent fails the test.
template <class T>
T within(std::future<T> future) {
    if (future.wait_for(transferPatience) != std::future_status::ready)
        throw std::runtime_error("no answer from the host");
    return future.get();
}

inline std::shared_ptr<FileTask> uploadTask(int top, const std::filesystem::path& local, const std::string& remote,
                                            bool replace = false) {
    const auto facts = LocalFiles::attributes(local.string());
    return std::make_shared<FileTask>(top, FileTask::Upload{local, remote}, facts.size,
                                      Date::fromUnixSeconds(facts.modified), facts.permissions, replace);
}

inline std::shared_ptr<FileTask> downloadTask(int top, const FileEntry& entry, const std::filesystem::path& local,
                                              bool replace = false) {
    return std::make_shared<FileTask>(top, FileTask::Download{entry.path, local.parent_path(), local.filename().string()},
                                      entry.size.value_or(0),
                                      entry.modified, entry.permissions, replace);
}

inline std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

/// Plans a local folder's files (in name order) into `remote`; a link becomes a failure line.
inline void planLocalFolder(TransferQueue::Plan& plan, int top, const std::filesystem::path& folder,
                            const std::string& remote) {
    std::vector<std::filesystem::path> items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) items.push_back(item.path());
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        const std::string relative = item.lexically_relative(folder).string();
        if (std::filesystem::is_symlink(item))
            plan.failures.push_back(relative + ": links are not copied");
        else if (std::filesystem::is_regular_file(item))
            plan.tasks.push_back(uploadTask(top, item, joined(remote, relative)));
    }
}

/// Plans a folder of the Mac from its listing, making the local folders.
inline void planRemoteFolder(TransferQueue::Plan& plan, int top, RemoteFiles& remote, const std::string& folder,
                             const std::filesystem::path& local) {
    std::filesystem::create_directories(local);
    for (const auto& entry : remote.enumerate(folder).get()) {
        if (entry.kind == FileEntry::Kind::folder) std::filesystem::create_directories(local / *entry.relativePath);
        if (entry.kind == FileEntry::Kind::file) plan.tasks.push_back(downloadTask(top, entry, local / *entry.relativePath));
    }
}

/// Plans every source into the destination folder under its own name, folders with everything in them,
/// asking nothing: no conflicts are expected.
inline TransferQueue::Plan planFiles(const TransferQueue::PlanRequest& request) {
    TransferQueue::Plan plan;
    if (const auto* local = std::get_if<JobRecord::LocalSources>(&request.sources)) {
        const auto& folder = std::get<JobRecord::RemoteDestination>(request.destination).path;
        for (std::size_t i = 0; i < local->urls.size(); ++i) {
            const auto& url = local->urls[i];
            const bool isFolder = std::filesystem::is_directory(url);
            plan.top.push_back({int(i), url.string(), isFolder});
            const std::string remote = joined(folder, url.filename().string());
            if (isFolder)
                planLocalFolder(plan, int(i), url, remote);
            else
                plan.tasks.push_back(uploadTask(int(i), url, remote));
        }
        return plan;
    }
    const auto& entries = std::get<JobRecord::RemoteSources>(request.sources).entries;
    const auto& folder = std::get<JobRecord::LocalDestination>(request.destination).url;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool isFolder = entries[i].kind == FileEntry::Kind::folder;
        plan.top.push_back({int(i), entries[i].path, isFolder});
        if (isFolder)
            planRemoteFolder(plan, int(i), *request.remote, entries[i].path, folder / entries[i].name);
        else
            plan.tasks.push_back(downloadTask(int(i), entries[i], folder / entries[i].name));
    }
    return plan;
}

/// A file with its contents, in folders made as needed.
inline void putFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::future<ConflictAnswer> neverAsked(TransferConflict) {
    throw std::logic_error("no conflict is expected here");
}

/// The job as soon as `done` holds for it; throws when it does not within the patience.
inline TransferJob waitForJob(TransferQueue& queue, const Uuid& id, const std::function<bool(const TransferJob&)>& done) {
    std::optional<TransferJob> found;
    const bool arrived = eventually(
        [&] {
            for (const auto& job : queue.snapshot())
                if (job.id == id && done(job)) found = job;
            return found.has_value();
        },
        transferPatience);
    if (!arrived) throw std::runtime_error("the job never got there");
    return *found;
}

inline TransferJob waitUntilOver(TransferQueue& queue, const Uuid& id) {
    return waitForJob(queue, id, [](const TransferJob& job) { return job.isOver(); });
}

} // namespace quillmoor::testing
