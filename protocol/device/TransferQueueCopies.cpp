// Running the planned files: starting them up to the concurrency, accounting each one that ends, and closing
// the jobs.

#include "platform/runtime/WorkerPool.hpp"
#include "protocol/device/TransferFailure.hpp"
#include "protocol/device/TransferQueue.hpp"

#include <algorithm>

namespace quillmoor {

void TransferQueue::pump() {
    if (!remote_) return;
    while (running_ < concurrency_) {
        std::shared_ptr<FileTask> task;
        std::shared_ptr<JobRecord> job;
        for (const auto& candidate : jobs_) {
            if (!candidate->planned || candidate->info.state != TransferJob::State::running) continue;
            if ((task = nextPending(*candidate))) {
                job = candidate;
                break;
            }
        }
        if (!task) return;
        task->state = FileTask::State::running;
        ++running_;
        active_.push_back({task, job});
        std::stop_source stop;
        task->handle = stop;
        startTask([task, job, remote = remote_, token = stop.get_token()](TransferQueue& queue) {
            queue.run(task, job, remote, token);
        });
    }
}

std::shared_ptr<FileTask> TransferQueue::nextPending(JobRecord& job) {
    for (; job.cursor < job.tasks.size(); ++job.cursor)
        if (job.tasks[job.cursor]->state == FileTask::State::pending) return job.tasks[job.cursor];
    return nullptr;
}

void TransferQueue::run(const std::shared_ptr<FileTask>& task, const std::shared_ptr<JobRecord>& job,
                        const std::shared_ptr<RemoteFiles>& remote, std::stop_token stop) {
    const RemoteFiles::Progress progress = [queue = weak_from_this(), weak = std::weak_ptr<FileTask>(task)](
                                               std::uint64_t bytes) { reportProgress(queue, weak, bytes); };
    std::exception_ptr error;
    try {
        if (const auto* upload = std::get_if<FileTask::Upload>(&task->kind))
            uploadFile(*task, *upload, *remote, progress, stop);
        else
            downloadFile(*task, std::get<FileTask::Download>(task->kind), *remote, progress, stop);
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard guard(lock_);
    --running_;
    std::erase_if(active_, [&](const Active& entry) { return entry.task == task; });
    taskFinished(*task, job, error, remote);
    pump();
}

void TransferQueue::reportProgress(const std::weak_ptr<TransferQueue>& queue, const std::weak_ptr<FileTask>& task,
                                   std::uint64_t bytes) {
    auto self = queue.lock();
    auto reporting = task.lock();
    if (!self || !reporting) return;
    reporting->report(bytes);
    if (!self->progressPending_.raise()) return;
    // Never the queue's lock on a stream thread: one hop per flush period brings the change to the queue.
    WorkerPool::shared().post([weak = queue] {
        if (auto held = weak.lock()) {
            std::lock_guard guard(held->lock_);
            held->scheduleFlush();
        }
    });
}

void TransferQueue::taskFinished(FileTask& task, const std::shared_ptr<JobRecord>& record, std::exception_ptr error,
                                 const std::shared_ptr<RemoteFiles>& used) {
    JobRecord& job = *record;
    foldProgress(task, job);
    if (!error) {
        settle(task, job, FileTask::State::done);
        ++job.info.doneFiles;
        job.info.doneBytes += task.size - std::min(task.done, task.size);
        task.done = task.size;
    } else if (const FileError failure = TransferFailure::fileError(error);
               failure.code() == FileError::Code::disconnected) {
        requeue(task, job);
        // The job waits only for a connection it does not have: when another one was attached while this
        // copy was failing on the old one, the file starts again on the new one.
        if (job.info.state == TransferJob::State::running && (!remote_ || remote_ == used))
            job.info.state = TransferJob::State::waitingForConnection;
    } else if (failure.code() == FileError::Code::cancelled && task.wasCancelledHere()) {
        settle(task, job, FileTask::State::skipped);
    } else {
        // Also a stream the Mac cancelled: the file is missing, so the job must not end as finished.
        settle(task, job, FileTask::State::failed);
        job.info.failures.push_back(task.sourceName() + ": " + failure.message());
    }
    scheduleFlush();
    checkJobDone(record);
}

void TransferQueue::settle(FileTask& task, JobRecord& job, FileTask::State state) {
    if (task.state == FileTask::State::pending || task.state == FileTask::State::running) --job.unsettled;
    task.state = state;
}

void TransferQueue::requeue(FileTask& task, JobRecord& job) {
    if (task.state != FileTask::State::pending && task.state != FileTask::State::running) ++job.unsettled;
    task.state = FileTask::State::pending;
    task.resume = true;
    job.cursor = std::min(job.cursor, static_cast<std::size_t>(task.index));
}

void TransferQueue::checkJobDone(const std::shared_ptr<JobRecord>& job) {
    if (!job->planned || job->info.state != TransferJob::State::running || job->unsettled != 0 || job->closing) return;
    job->closing = true;
    if (job->info.isMove)
        startTask([job](TransferQueue& queue) { queue.finishMove(job); });
    else
        closeJob(*job);
}

void TransferQueue::closeJob(JobRecord& job) {
    // A job cancelled while its originals were being removed stays cancelled.
    if (job.info.state != TransferJob::State::cancelled)
        job.info.state = job.info.failures.empty() ? TransferJob::State::finished : TransferJob::State::failed;
    stopAccessing(job);
    scheduleFlush();
}

} // namespace quillmoor
