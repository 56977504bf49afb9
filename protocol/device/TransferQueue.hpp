#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/system/SecurityScopedAccess.hpp"
#include "protocol/device/ConflictAnswer.hpp"
#include "protocol/device/FileTask.hpp"
#include "protocol/device/JobRecord.hpp"
#include "protocol/device/ProgressFlag.hpp"
#include "protocol/device/RemoteFiles.hpp"
#include "protocol/device/TransferConflict.hpp"
#include "protocol/device/TransferJob.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor {

/// The device's queue of copy and move jobs between the device and the Mac. Each job is planned into single
/// files, which run a few at a time over the attached `RemoteFiles` connection; a lost connection leaves the
/// jobs waiting until the next `attach`, when half-copied files resume. Progress reaches one observer at most
/// once per `flushDelay`.
///
/// All state is under one lock, which nothing holds while it waits: each planning run, each running file and
/// each move being finished is a task of its own that waits on its `RemoteFiles` future with the lock
/// released (see protocol/device/README.md). No public operation fails: problems become the jobs' failure
/// lines. The tasks are the queue's own threads, never holding it: letting the queue go stops its jobs and
/// waits for them (a planning run waiting for a plain request ends with the Mac's answer or the connection's
/// close), so nothing of it outlives its owner.
class TransferQueue : public std::enable_shared_from_this<TransferQueue> {
public:
    /// Asks the application how to settle a name conflict; the answer may come later, from any thread.
    using Resolve = std::function<std::future<ConflictAnswer>(TransferConflict)>;
    using OnChange = std::function<void(std::vector<TransferJob>)>;

    /// What one planning run found: the files to copy in plan order, the top-level items they come from, and
    /// lines for what it passed over.
    struct Plan {
        std::vector<std::shared_ptr<FileTask>> tasks;
        std::vector<TopItem> top;
        std::vector<std::string> failures;
        /// The names the job's sources take in the destination so far, and whether each is a folder: a later
        /// source of the same name meets an earlier one as a conflict, as it would meet what was there.
        std::map<std::string, bool> placed;
        /// The destinations of the files planned so far.
        std::set<std::string> destinations;

        /// Takes `destination` for one file; when another file of the job has it already, adds a failure line
        /// for `name` instead and returns false, so that no file of a job is ever written over by another.
        bool claim(const std::string& destination, const std::string& name);
    };
    /// What a planning run works from. The client is the one attached when the run began; the decisions are
    /// the job's own, kept from its earlier runs.
    struct PlanRequest {
        const JobRecord::Sources& sources;
        const JobRecord::Destination& destination;
        std::shared_ptr<RemoteFiles> remote;
        const Resolve& resolve;
        std::stop_token stop;
        PlanDecisions& decisions;
    };
    /// Plans one job, without the queue's lock. A `FileError` with code `disconnected` makes the job wait for
    /// a connection; any other error fails it with a line of its title and the message.
    using Planner = std::function<Plan(const PlanRequest&)>;

    struct Options {
        std::shared_ptr<Clock> clock = Clock::system();
        std::shared_ptr<SecurityScopedAccess> access = SecurityScopedAccess::system();
        /// The data home whose Trash takes local originals; empty means the user's.
        std::filesystem::path dataHome;
        /// Turns each job into its files in place of the queue's own planning (for tests of what follows it).
        Planner planner;
    };

    /// What planning reads of a local file.
    struct FileFacts {
        std::uint64_t size = 0;
        std::optional<Date> modified;
        std::optional<std::int64_t> permissions;
    };
    /// One item below a walked folder.
    struct LocalItem {
        std::filesystem::path url;
        /// Below the walked folder, components joined with "/".
        std::string relative;
        /// `file`, `folder` or `symlink`.
        FileEntry::Kind kind = FileEntry::Kind::file;
        /// Files only.
        std::optional<FileFacts> facts;
    };
    /// Everything a walk found, and a failure line for each item it had to pass over (a folder it could not
    /// read, anything that is neither file, folder nor link), so that nobody takes the copy for whole.
    struct Walked {
        std::vector<LocalItem> items;
        std::vector<std::string> passedOver;
    };
    /// Called by a walk before its 1st, 257th, 513th… item with the number of items so far; throws to end it.
    using Checkpoint = std::function<void(std::size_t seen)>;

    static constexpr std::chrono::milliseconds flushDelay{100};
    /// Requests to make folders that one level of `makeFolders` keeps in flight at most.
    static constexpr int foldersAtOnce = 8;
    /// Names a kept-both copy tries before planning gives up.
    static constexpr int keepBothCandidates = 10'000;

    /// A concurrency below 1 is taken as 1. With `trashesLocally`, local originals go to the Trash instead of
    /// being deleted.
    static std::shared_ptr<TransferQueue> make(int concurrency, bool trashesLocally, Resolve resolve,
                                               Options options);
    static std::shared_ptr<TransferQueue> make(int concurrency, bool trashesLocally, Resolve resolve);
    /// Cancels what runs and waits for every task of the queue to end.
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    /// Replaces the observer; a new one is called at once with the current jobs. It is called with the jobs
    /// at most once per `flushDelay` after that, one call at a time; it must not call `setOnChange`.
    void setOnChange(OnChange observer);
    /// Every job in creation order, with the bytes of the files in flight counted.
    std::vector<TransferJob> snapshot();
    /// Uses this connection from now on: waiting jobs wake, and half-copied files resume.
    void attach(std::shared_ptr<RemoteFiles> remote);
    /// Forgets the connection; copies in flight end through their own client.
    void detach();
    Uuid copyToMac(std::vector<std::filesystem::path> items, std::string folder, bool move);
    Uuid copyFromMac(std::vector<FileEntry> entries, std::filesystem::path folder, bool move);
    /// Cancels a job that is not over.
    void cancel(const Uuid& id);
    /// Runs a failed job again: its failed files, or its planning.
    void retry(const Uuid& id);
    /// Drops every job that is over.
    void removeFinished();

    /// The name a kept-both copy takes: "report 2.pdf", "archive.tar 2.gz", ".profile 2".
    static std::string numbered(const std::string& name, int n);
    int concurrency() const { return concurrency_; }

    /// Throws `std::system_error` when the file's attributes cannot be read.
    static FileFacts facts(const std::filesystem::path& url);
    /// Everything below `folder` (its real path, links resolved), hidden items included, links never followed,
    /// each folder's items in name order after the folder. A file whose facts cannot be read ends the walk
    /// with its error; a folder that cannot be listed is passed over.
    static Walked walk(const std::filesystem::path& folder, const Checkpoint& checkpoint);
    /// Called by `walkRemote` with an item's path below the walked folder (names joined with "/") and its
    /// entry; for a folder, returns whether to walk into it.
    using RemoteVisit = std::function<bool(const std::string& relative, const FileEntry& entry)>;
    /// Everything below a folder of the Mac, one listing at a time, each folder's items before what is inside
    /// them: only the listing at hand and the folders still to list are held, never the whole tree. A name
    /// that cannot be one (empty, ".", "..", with "/" or NUL) is handed to `unusable` and not walked into.
    static void walkRemote(RemoteFiles& remote, const std::string& folder, const std::stop_token& stop,
                           const RemoteVisit& visit, const std::function<void(const std::string& relative)>& unusable);
    /// Makes the folder on the Mac; one already there is fine, a file in its place is not.
    static void ensureFolder(const std::string& path, RemoteFiles& remote);
    /// The paths by their number of components, each list in the given order.
    static std::map<int, std::vector<std::string>> foldersByDepth(const std::vector<std::string>& paths);
    /// Makes the folders on the Mac a level at a time, shallowest first, `foldersAtOnce` requests at most in
    /// flight; the first failure is thrown once the level's requests have ended, and no deeper level starts.
    static void makeFolders(const std::vector<std::string>& paths, RemoteFiles& remote);

private:
    struct Active {
        std::shared_ptr<FileTask> task;
        std::shared_ptr<JobRecord> job;
    };
    /// A task's thread, and whether its work is over (so that it can be joined at once).
    struct TaskThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> over;
    };
    /// The sources of the files a move copied, by top-level item.
    using Copied = std::map<int, std::set<std::string>>;

    TransferQueue(int concurrency, bool trashesLocally, Resolve resolve, Options options);

    // Everything below is called with `lock_` held, except where it says otherwise.
    Uuid add(std::shared_ptr<JobRecord> job);
    void startPlanning(const std::shared_ptr<JobRecord>& job);
    /// A task of its own, taking the lock itself.
    void plan(const std::shared_ptr<JobRecord>& job, std::stop_token stop);
    void finishPlanning(JobRecord& job, Plan plan);
    // Planning runs without the lock and reads nothing of the queue but its settings.
    Plan planSources(const PlanRequest& request) const;
    void planUpload(const std::filesystem::path& url, int index, const std::string& base, const PlanRequest& request,
                    Plan& plan) const;
    void planDownload(const FileEntry& entry, int index, const std::filesystem::path& folder,
                      const PlanRequest& request, Plan& plan) const;
    /// One top-level source, as the conflict rules see it.
    struct Placing {
        int index = 0;
        std::string name;
        bool sourceIsFolder = false;
        bool toMac = false;
        /// Whether something is at the destination under a name, and whether it counts as a folder.
        std::function<std::optional<bool>(const std::string& name)> lookUp;
        /// Clears the name for a source of another kind.
        std::function<void(const std::string& name)> removeExisting;
    };
    /// The source's stored decision, or a new one from the destination and the person's answer.
    static std::optional<PlanDecisions::Decision> decide(const Placing& placing, const PlanRequest& request, Plan& plan);
    static PlanDecisions::Decision keepBoth(const Placing& placing, const Plan& plan);
    /// Whether something is at the destination, or an earlier source of the job goes there, under a name.
    static std::optional<bool> lookUp(const Placing& placing, const Plan& plan, const std::string& name);
    void planningFailed(const std::shared_ptr<JobRecord>& job, std::exception_ptr error,
                        const std::shared_ptr<RemoteFiles>& used);
    void startAccessing(JobRecord& job);
    void stopAccessing(JobRecord& job);
    std::shared_ptr<JobRecord> find(const Uuid& id) const;
    /// Starts `work` as a task of its own, unless the queue is being let go; joins the tasks that are over.
    void startTask(std::function<void(TransferQueue&)> work);

    void scheduleFlush();
    /// Runs on the worker pool, taking the locks itself.
    void flush();
    std::vector<TransferJob> snapshotHeld();
    void foldProgress(FileTask& task, JobRecord& job);

    void pump();
    std::shared_ptr<FileTask> nextPending(JobRecord& job);
    /// A task of its own, taking the lock itself once the copy has ended.
    void run(const std::shared_ptr<FileTask>& task, const std::shared_ptr<JobRecord>& job,
             const std::shared_ptr<RemoteFiles>& remote, std::stop_token stop);
    /// Runs on the stream threads: touches only the task's reported bytes and the progress flag.
    static void reportProgress(const std::weak_ptr<TransferQueue>& queue, const std::weak_ptr<FileTask>& task,
                               std::uint64_t bytes);
    // The copies themselves run without the lock and read only what the queue leaves alone while they run.
    static void uploadFile(const FileTask& task, const FileTask::Upload& files, RemoteFiles& remote,
                           const RemoteFiles::Progress& progress, std::stop_token stop);
    static void downloadFile(const FileTask& task, const FileTask::Download& files, RemoteFiles& remote,
                             const RemoteFiles::Progress& progress, std::stop_token stop);
    void taskFinished(FileTask& task, const std::shared_ptr<JobRecord>& job, std::exception_ptr error,
                      const std::shared_ptr<RemoteFiles>& used);
    void settle(FileTask& task, JobRecord& job, FileTask::State state);
    void requeue(FileTask& task, JobRecord& job);
    void checkJobDone(const std::shared_ptr<JobRecord>& job);
    /// A task of its own: removes the originals one at a time, releasing the lock while each is removed.
    void finishMove(const std::shared_ptr<JobRecord>& job);
    Copied copiedFiles(const JobRecord& job) const;
    /// Without the lock: removes one original, when everything below it was copied.
    void removeOriginal(const TopItem& item, bool toMac, const std::set<std::string>& copied,
                        const std::shared_ptr<RemoteFiles>& remote) const;
    void closeJob(JobRecord& job);
    /// Without the lock: to the Trash or deleted, as the queue was told.
    void removeLocal(const std::filesystem::path& item) const;

    const int concurrency_;
    const bool trashesLocally_;
    const Resolve resolve_;
    const Options options_;

    /// Orders the observer's calls; taken before `lock_`, never while it is held.
    std::mutex publishing_;
    std::mutex lock_;
    std::shared_ptr<RemoteFiles> remote_;
    std::vector<std::shared_ptr<JobRecord>> jobs_;
    int running_ = 0;
    std::vector<Active> active_;
    OnChange onChange_;
    bool flushScheduled_ = false;
    ProgressFlag progressPending_;
    /// Set once the queue is being let go: no task starts after it.
    bool closing_ = false;
    std::vector<TaskThread> tasks_;
};

} // namespace quillmoor
