#include "protocol/device/TransferQueue.hpp"

#include "platform/runtime/WorkerPool.hpp"
#include "protocol/device/TransferFailure.hpp"

#include <algorithm>
#include <numeric>
#include <thread>

namespace quillmoor {
namespace {

std::string jobTitle(const std::vector<std::string>& names) {
    return names.size() == 1 ? names.front() : std::to_string(names.size()) + " items";
}

TransferJob newJob(std::string title, bool toMac, bool move) {
    TransferJob info;
    info.id = Uuid::random();
    info.title = std::move(title);
    info.toMac = toMac;
    info.isMove = move;
    return info;
}

} // namespace

std::shared_ptr<TransferQueue> TransferQueue::make(int concurrency, bool trashesLocally, Resolve resolve,
                                                   Options options) {
    return std::shared_ptr<TransferQueue>(
        new TransferQueue(concurrency, trashesLocally, std::move(resolve), std::move(options)));
}

std::shared_ptr<TransferQueue> TransferQueue::make(int concurrency, bool trashesLocally, Resolve resolve) {
    return make(concurrency, trashesLocally, std::move(resolve), Options{});
}

TransferQueue::TransferQueue(int concurrency, bool trashesLocally, Resolve resolve, Options options)
    : concurrency_(std::max(concurrency, 1)), trashesLocally_(trashesLocally), resolve_(std::move(resolve)),
      options_(std::move(options)) {}

TransferQueue::~TransferQueue() {
    std::vector<TaskThread> tasks;
    {
        std::lock_guard guard(lock_);
        closing_ = true;
        // Stopping resolves the copies at once, on this thread, and ends planning at its next look.
        for (const auto& job : jobs_) {
            if (job->planTask) job->planTask->request_stop();
            for (const auto& task : job->tasks)
                if (task->handle) task->handle->request_stop();
        }
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.thread.join();
}

void TransferQueue::setOnChange(OnChange observer) {
    std::lock_guard publishing(publishing_);
    std::vector<TransferJob> jobs;
    {
        std::lock_guard guard(lock_);
        onChange_ = observer;
        if (observer) jobs = snapshotHeld();
    }
    if (observer) observer(std::move(jobs));
}

std::vector<TransferJob> TransferQueue::snapshot() {
    std::lock_guard guard(lock_);
    return snapshotHeld();
}

void TransferQueue::attach(std::shared_ptr<RemoteFiles> remote) {
    std::lock_guard guard(lock_);
    remote_ = std::move(remote);
    for (const auto& job : jobs_) {
        if (job->info.state != TransferJob::State::waitingForConnection) continue;
        if (job->planned) {
            job->info.state = TransferJob::State::running;
            // A retried job may have nothing left to copy, only to close.
            checkJobDone(job);
        } else {
            startPlanning(job);
        }
    }
    scheduleFlush();
    pump();
}

void TransferQueue::detach() {
    std::lock_guard guard(lock_);
    remote_.reset();
}

Uuid TransferQueue::copyToMac(std::vector<std::filesystem::path> items, std::string folder, bool move) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.filename().string());
    auto job = std::make_shared<JobRecord>(newJob(jobTitle(names), true, move), JobRecord::LocalSources{std::move(items)},
                                           JobRecord::RemoteDestination{std::move(folder)});
    std::lock_guard guard(lock_);
    return add(std::move(job));
}

Uuid TransferQueue::copyFromMac(std::vector<FileEntry> entries, std::filesystem::path folder, bool move) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    auto job = std::make_shared<JobRecord>(newJob(jobTitle(names), false, move),
                                           JobRecord::RemoteSources{std::move(entries)},
                                           JobRecord::LocalDestination{std::move(folder)});
    std::lock_guard guard(lock_);
    return add(std::move(job));
}

void TransferQueue::cancel(const Uuid& id) {
    std::lock_guard guard(lock_);
    const auto job = find(id);
    if (!job || job->info.isOver()) return;
    job->info.state = TransferJob::State::cancelled;
    // Stopping runs the copies' cancellation at once, on this thread; none of it comes back into the queue.
    if (job->planTask) job->planTask->request_stop();
    for (const auto& task : job->tasks) {
        if (task->state == FileTask::State::pending)
            settle(*task, *job, FileTask::State::skipped);
        else if (task->state == FileTask::State::running && task->handle)
            task->handle->request_stop();
    }
    stopAccessing(*job);
    scheduleFlush();
}

void TransferQueue::retry(const Uuid& id) {
    std::lock_guard guard(lock_);
    const auto job = find(id);
    if (!job || job->info.state != TransferJob::State::failed) return;
    job->info.failures.clear();
    job->closing = false;
    if (!remote_)
        job->info.state = TransferJob::State::waitingForConnection;
    else
        job->info.state = job->planned ? TransferJob::State::running : TransferJob::State::preparing;
    if (job->planned) {
        for (const auto& task : job->tasks)
            if (task->state == FileTask::State::failed) requeue(*task, *job);
    } else if (remote_) {
        startPlanning(job);
    }
    startAccessing(*job);
    scheduleFlush();
    // A job whose only failures were originals left in place has no file to copy again: it closes here, and
    // a move tries those originals once more.
    checkJobDone(job);
    pump();
}

void TransferQueue::removeFinished() {
    std::lock_guard guard(lock_);
    std::erase_if(jobs_, [](const auto& job) { return job->info.isOver(); });
    scheduleFlush();
}

std::string TransferQueue::numbered(const std::string& name, int n) {
    const std::filesystem::path path(name);
    const std::string extension = path.extension().string();
    const std::string stem = path.stem().string();
    if (extension.size() > 1 && !stem.empty()) return stem + " " + std::to_string(n) + extension;
    return name + " " + std::to_string(n);
}

Uuid TransferQueue::add(std::shared_ptr<JobRecord> job) {
    jobs_.push_back(job);
    startAccessing(*job);
    if (remote_)
        startPlanning(job);
    else
        job->info.state = TransferJob::State::waitingForConnection;
    scheduleFlush();
    return job->info.id;
}

std::shared_ptr<JobRecord> TransferQueue::find(const Uuid& id) const {
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) { return job->info.id == id; });
    return found == jobs_.end() ? nullptr : *found;
}

void TransferQueue::startTask(std::function<void(TransferQueue&)> work) {
    if (closing_) return;
    std::erase_if(tasks_, [](TaskThread& task) {
        if (!*task.over) return false;
        task.thread.join();
        return true;
    });
    auto over = std::make_shared<std::atomic<bool>>(false);
    // The task reaches the queue plainly: the destructor waits for it, so the queue outlives it.
    tasks_.push_back({std::thread([this, work = std::move(work), over] {
                          work(*this);
                          *over = true;
                      }),
                      over});
}

void TransferQueue::startAccessing(JobRecord& job) {
    if (!job.accessing.empty()) return;
    for (const auto& item : job.localItems())
        if (options_.access->startAccessing(item)) job.accessing.push_back(item);
}

void TransferQueue::stopAccessing(JobRecord& job) {
    for (const auto& item : job.accessing) options_.access->stopAccessing(item);
    job.accessing.clear();
}

void TransferQueue::startPlanning(const std::shared_ptr<JobRecord>& job) {
    job->info.state = TransferJob::State::preparing;
    std::stop_source stop;
    job->planTask = stop;
    startTask([job, token = stop.get_token()](TransferQueue& queue) { queue.plan(job, token); });
}

void TransferQueue::plan(const std::shared_ptr<JobRecord>& job, std::stop_token stop) {
    std::unique_lock guard(lock_);
    const auto remote = remote_;
    if (!remote) {
        job->info.state = TransferJob::State::waitingForConnection;
        scheduleFlush();
        return;
    }
    job->tasks.clear();
    job->cursor = 0;
    job->unsettled = 0;
    job->info.failures.clear();
    job->top.clear();
    guard.unlock();
    Plan found;
    try {
        const PlanRequest request{job->sources, job->destination, remote, resolve_, stop, job->decisions};
        found = options_.planner ? options_.planner(request) : planSources(request);
    } catch (...) {
        guard.lock();
        planningFailed(job, std::current_exception(), remote);
        return;
    }
    guard.lock();
    if (job->info.state == TransferJob::State::cancelled) return;
    finishPlanning(*job, std::move(found));
    scheduleFlush();
    checkJobDone(job);
    pump();
}

void TransferQueue::finishPlanning(JobRecord& job, Plan plan) {
    for (auto& line : plan.failures) job.info.failures.push_back(std::move(line));
    job.top = std::move(plan.top);
    for (auto& task : plan.tasks) job.add(std::move(task));
    job.planned = true;
    job.info.totalFiles = static_cast<std::int64_t>(job.tasks.size());
    job.info.totalBytes = std::accumulate(job.tasks.begin(), job.tasks.end(), std::uint64_t{0},
                                          [](std::uint64_t sum, const auto& task) { return sum + task->size; });
    job.info.state = TransferJob::State::running;
}

void TransferQueue::planningFailed(const std::shared_ptr<JobRecord>& job, std::exception_ptr error,
                                   const std::shared_ptr<RemoteFiles>& used) {
    // A run cut short by cancelling its job leaves the job as the cancel left it.
    if (job->info.state == TransferJob::State::cancelled) return;
    const FileError failure = TransferFailure::fileError(error);
    if (failure.code() == FileError::Code::disconnected) {
        // A connection attached while the run was waiting on the lost one plans the job again at once.
        if (remote_ && remote_ != used)
            startPlanning(job);
        else
            job->info.state = TransferJob::State::waitingForConnection;
        scheduleFlush();
        return;
    }
    job->info.failures.push_back(job->info.title + ": " + failure.message());
    job->info.state = TransferJob::State::failed;
    stopAccessing(*job);
    scheduleFlush();
}

void TransferQueue::scheduleFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    // The clock's thread serves every timer of the process: the observer is called from the worker pool.
    options_.clock->schedule(flushDelay, [weak = weak_from_this()] {
        WorkerPool::shared().post([weak] {
            if (auto self = weak.lock()) self->flush();
        });
    });
}

void TransferQueue::flush() {
    std::lock_guard publishing(publishing_);
    OnChange observer;
    std::vector<TransferJob> jobs;
    {
        std::lock_guard guard(lock_);
        flushScheduled_ = false;
        progressPending_.lower();
        observer = onChange_;
        if (observer) jobs = snapshotHeld();
    }
    if (observer) observer(std::move(jobs));
}

std::vector<TransferJob> TransferQueue::snapshotHeld() {
    for (const auto& [task, job] : active_) foldProgress(*task, *job);
    std::vector<TransferJob> infos;
    infos.reserve(jobs_.size());
    for (const auto& job : jobs_) infos.push_back(job->info);
    return infos;
}

void TransferQueue::foldProgress(FileTask& task, JobRecord& job) {
    const std::uint64_t reported = task.reportedBytes();
    if (task.state != FileTask::State::running || task.done >= reported) return;
    job.info.doneBytes += reported - task.done;
    task.done = reported;
}

} // namespace quillmoor
