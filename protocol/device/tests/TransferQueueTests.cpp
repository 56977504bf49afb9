// The transfer queue against an in-memory host: jobs and their states, publication, running files up to the
// concurrency, resuming, checking and placing downloads, and finishing moves. Local files are real files in
// a temporary folder; plans are handed in the way planning makes them.

#include "platform/runtime/ManualClock.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/device/tests/FakeFileHost.hpp"
#include "protocol/device/tests/TransferTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using State = TransferJob::State;
using testing::eventually;
using testing::FakeFileHost;
using testing::fileText;
using testing::waitForJob;
using testing::waitUntilOver;
using testing::writeText;

using testing::home;

/// What the queue's observer was handed, from whichever thread called it.
class ObserverLog {
public:
    TransferQueue::OnChange callback() {
        return [this](std::vector<TransferJob> jobs) { calls_.add(std::move(jobs)); };
    }
    std::size_t count() const { return calls_.size(); }
    std::vector<TransferJob> last() const { return calls_.all().back(); }

private:
    testing::Recorder<std::vector<TransferJob>> calls_;
};

class TransferQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<TransferQueue> makeQueue(int concurrency, TransferQueue::Planner planner = testing::planFiles,
                                             std::shared_ptr<Clock> clock = Clock::system(), bool trashes = false) {
        TransferQueue::Options options;
        options.clock = std::move(clock);
        options.planner = std::move(planner);
        options.dataHome = folder.path() / "data";
        return TransferQueue::make(concurrency, trashes, testing::neverAsked, options);
    }
    /// The entry a listing of the host gives for a file.
    static FileEntry entryFor(const std::string& name, std::size_t size) {
        FileEntry entry;
        entry.name = name;
        entry.path = home + "/" + name;
        entry.size = size;
        entry.modified = Date{700'000'000};
        entry.permissions = 0640;
        return entry;
    }
    /// A file on the host, and its entry.
    FileEntry hostFile(const std::string& name, std::size_t size, FakeFileHost& on) {
        std::string contents(size, '\0');
        for (std::size_t i = 0; i < size; ++i) contents[i] = char('a' + (i * 7 + size) % 26);
        on.putFile(home + "/" + name, contents);
        return entryFor(name, size);
    }
    FileEntry hostFile(const std::string& name, std::size_t size) { return hostFile(name, size, *host); }
    fs::path localFile(const std::string& name, const std::string& contents) {
        writeText(local / name, contents);
        return local / name;
    }
    /// The partial file of the host's home/name downloaded into the local folder.
    fs::path partialOf(const std::string& name) const { return local / FileLimits::partialName(name, home + "/" + name); }

    testing::TempFolder folder;
    fs::path local = [this] {
        fs::create_directories(folder.path() / "local");
        return folder.path() / "local";
    }();
    std::shared_ptr<FakeFileHost> host = FakeFileHost::make();
};

TEST_F(TransferQueueTest, ConcurrencyBelowOneRunsOneFileAtATime) {
    for (auto [asked, kept] : {std::pair{0, 1}, {-3, 1}, {1, 1}, {4, 4}}) {
        SCOPED_TRACE(asked);
        auto on = FakeFileHost::make();
        std::vector<FileEntry> entries;
        for (int i = 0; i < 5; ++i) entries.push_back(hostFile("f" + std::to_string(asked) + "-" + std::to_string(i), 3000, *on));
        on->holdReadsAfter(0);
        auto queue = makeQueue(asked);
        EXPECT_EQ(queue->concurrency(), kept);
        queue->attach(on->client());
        const auto id = queue->copyFromMac(entries, local, false);
        ASSERT_TRUE(eventually([&] { return on->heldReads() == std::size_t(kept); }, testing::transferPatience));
        on->release();
        EXPECT_EQ(waitUntilOver(*queue, id).state, State::finished);
        EXPECT_EQ(on->mostAtOnce(), kept);
    }
}

TEST_F(TransferQueueTest, JobsAreTitledByTheirSources) {
    auto queue = makeQueue(1);
    struct Case {
        std::vector<std::string> names;
        const char* title;
    };
    for (const Case& c : {Case{{}, "0 items"}, Case{{"report.pdf"}, "report.pdf"}, Case{{"a", "b", "c"}, "3 items"}}) {
        std::vector<fs::path> urls;
        std::vector<FileEntry> entries;
        for (const auto& name : c.names) {
            urls.push_back(local / name);
            entries.push_back(FileEntry{name, home + "/" + name});
        }
        queue->copyToMac(urls, home, false);
        queue->copyFromMac(entries, local, true);
        const auto jobs = queue->snapshot();
        ASSERT_GE(jobs.size(), 2u);
        for (const auto& job : {jobs[jobs.size() - 2], jobs.back()}) {
            EXPECT_EQ(job.title, c.title);
            EXPECT_EQ(job.state, State::waitingForConnection) << "nothing is attached";
        }
        EXPECT_TRUE(jobs[jobs.size() - 2].toMac && !jobs[jobs.size() - 2].isMove);
        EXPECT_TRUE(!jobs.back().toMac && jobs.back().isMove);
    }
}

TEST_F(TransferQueueTest, KeptBothNamesNumberTheNameBeforeItsLastExtension) {
    struct Case {
        const char* name;
        int n;
        const char* numbered;
    };
    for (const Case& c : {Case{"report.pdf", 2, "report 2.pdf"}, Case{"archive.tar.gz", 2, "archive.tar 2.gz"},
                          Case{"notes", 3, "notes 3"}, Case{".profile", 2, ".profile 2"}, Case{"a.b.c", 12, "a.b 12.c"}})
        EXPECT_EQ(TransferQueue::numbered(c.name, c.n), c.numbered) << c.name;
}

TEST_F(TransferQueueTest, TheObserverIsCalledAtOnceAndThenOncePerFlush) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = makeQueue(1, testing::planFiles, clock);
    ObserverLog log;
    queue->setOnChange(log.callback());
    ASSERT_EQ(log.count(), 1u) << "setOnChange calls at once";
    EXPECT_TRUE(log.last().empty());

    queue->copyToMac({localFile("a.txt", "a")}, home, false);
    queue->copyToMac({localFile("b.txt", "b")}, home, false);
    EXPECT_EQ(log.count(), 1u) << "changes wait for the flush";
    EXPECT_EQ(clock->pendingTimers(), 1u) << "one flush for both";
    clock->advance(TransferQueue::flushDelay);
    ASSERT_TRUE(eventually([&] { return log.count() == 2; }, testing::transferPatience));
    EXPECT_EQ(log.last().size(), 2u);

    queue->setOnChange(nullptr);
    queue->copyToMac({localFile("c.txt", "c")}, home, false);
    clock->advance(TransferQueue::flushDelay);
    // A change schedules a new flush only once the last one has run: then it has found no observer.
    ASSERT_TRUE(eventually([&] {
        queue->removeFinished();
        return clock->pendingTimers() == 1;
    }, testing::transferPatience));
    EXPECT_EQ(log.count(), 2u) << "without an observer nobody is called";
}

TEST_F(TransferQueueTest, TenProgressReportsMakeOneObserverCallAndSnapshotsShowTheBytesSoFar) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = makeQueue(1, testing::planFiles, clock);
    ObserverLog log;
    queue->setOnChange(log.callback());
    const auto entry = hostFile("movie.mov", 20 * FakeFileHost::chunkSize);
    host->holdReadsAfter(0);
    queue->attach(host->client());
    const auto id = queue->copyFromMac({entry}, local, false);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1; }, testing::transferPatience));
    clock->advance(TransferQueue::flushDelay); // attaching, adding and planning: one flush
    ASSERT_TRUE(eventually([&] { return log.count() == 2; }, testing::transferPatience));
    ASSERT_EQ(clock->pendingTimers(), 0u);

    host->release(10 * FakeFileHost::chunkSize); // ten chunks, ten progress reports, then held again
    ASSERT_TRUE(eventually([&] {
        return queue->snapshot().front().doneBytes == 10 * FakeFileHost::chunkSize && clock->pendingTimers() == 1;
    }, testing::transferPatience));
    clock->advance(TransferQueue::flushDelay);
    ASSERT_TRUE(eventually([&] { return log.count() == 3; }, testing::transferPatience));
    EXPECT_EQ(log.last().front().doneBytes, 10 * FakeFileHost::chunkSize);
    EXPECT_EQ(log.last().front().totalBytes, 20 * FakeFileHost::chunkSize);
    EXPECT_EQ(clock->pendingTimers(), 0u) << "no second flush for the same reports";

    host->release();
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished);
    EXPECT_EQ(done.doneBytes, 20 * FakeFileHost::chunkSize);
    EXPECT_EQ(fileText(local / "movie.mov"), host->file(entry.path));
    EXPECT_FALSE(fs::exists(partialOf("movie.mov")));
}

TEST_F(TransferQueueTest, AJobWaitsForAConnectionAndPlansOnceOneIsAttached) {
    std::promise<void> planning;
    auto go = planning.get_future().share();
    auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest& request) {
        go.wait();
        return testing::planFiles(request);
    });
    const auto entry = hostFile("a.txt", 10);
    const auto id = queue->copyFromMac({entry}, local, false);
    EXPECT_EQ(queue->snapshot().front().state, State::waitingForConnection);
    queue->attach(host->client());
    EXPECT_EQ(queue->snapshot().front().state, State::preparing);
    planning.set_value();
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished);
    EXPECT_EQ(done.totalFiles, 1);
    EXPECT_EQ(done.doneFiles, 1);
    EXPECT_EQ(done.totalBytes, 10u);
}

TEST_F(TransferQueueTest, CancelSkipsWhatIsPendingStopsWhatRunsAndChangesNothingOver) {
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const auto finished = queue->copyFromMac({hostFile("done.txt", 5)}, local, false);
    waitUntilOver(*queue, finished);
    host->holdReadsAfter(0);
    const auto id = queue->copyFromMac({hostFile("a", 3000), hostFile("b", 3000), hostFile("c", 3000)}, local, false);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1; }, testing::transferPatience));
    ASSERT_TRUE(fs::exists(partialOf("a")));

    queue->cancel(Uuid::random());
    queue->cancel(finished);
    queue->cancel(id);
    const auto before = queue->snapshot();
    EXPECT_EQ(before[0].state, State::finished);
    EXPECT_EQ(before[1].state, State::cancelled);
    ASSERT_TRUE(eventually([&] { return !fs::exists(partialOf("a")); }, testing::transferPatience)) << "a cancelled download leaves no partial file";
    queue->cancel(id);
    queue->retry(id);
    queue->retry(finished);
    const auto after = queue->snapshot();
    EXPECT_EQ(after, before);
    EXPECT_TRUE(after[1].failures.empty()) << "cancelling is not a failure";
    EXPECT_EQ(host->reads().size(), 2u) << "the pending files never started";
    EXPECT_FALSE(fs::exists(local / "b"));
}

TEST_F(TransferQueueTest, RetryRunsOnlyTheFailedFilesAgain) {
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const FileEntry missing = entryFor("b.txt", 30);
    const auto id = queue->copyFromMac({hostFile("a.txt", 20), missing, hostFile("c.txt", 40)}, local, false);
    const auto failed = waitUntilOver(*queue, id);
    EXPECT_EQ(failed.state, State::failed);
    EXPECT_EQ(failed.failures, std::vector<std::string>{"b.txt: It is no longer there."});
    EXPECT_EQ(failed.doneFiles, 2);
    EXPECT_EQ(failed.totalFiles, 3);
    EXPECT_EQ(failed.doneBytes, 60u);

    hostFile("b.txt", 30);
    queue->retry(id);
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished);
    EXPECT_TRUE(done.failures.empty());
    EXPECT_EQ(done.doneFiles, 3);
    EXPECT_EQ(done.doneBytes, 90u);
    const auto reads = host->reads();
    ASSERT_EQ(reads.size(), 4u) << "only the failed file is fetched again";
    EXPECT_EQ(reads.back().path, missing.path);
    EXPECT_EQ(fileText(local / "b.txt"), host->file(missing.path));
}

TEST_F(TransferQueueTest, RemoveFinishedKeepsTheLiveJobsInOrder) {
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const auto finished = queue->copyFromMac({hostFile("a", 5)}, local, false);
    waitUntilOver(*queue, finished);
    const auto failed = queue->copyFromMac({entryFor("gone", 5)}, local, false);
    waitUntilOver(*queue, failed);
    host->holdReadsAfter(0);
    const auto running = queue->copyFromMac({hostFile("b", 5000)}, local, false);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1; }, testing::transferPatience));
    const auto cancelled = queue->copyFromMac({hostFile("c", 5)}, local, false);
    waitForJob(*queue, cancelled, [](const TransferJob& job) { return job.state == State::running; });
    queue->cancel(cancelled);
    queue->detach();
    const auto waiting = queue->copyFromMac({hostFile("d", 5)}, local, false);

    queue->removeFinished();
    std::vector<Uuid> left;
    for (const auto& job : queue->snapshot()) left.push_back(job.id);
    EXPECT_EQ(left, (std::vector<Uuid>{running, waiting}));
    host->release();
    EXPECT_EQ(waitUntilOver(*queue, running).state, State::finished);
}

TEST_F(TransferQueueTest, FailuresOfAConnectionReplacedMeanwhileDoNotParkTheJob) {
    const auto entry = hostFile("a.bin", 5000);
    host->holdReadsAfter(2000);
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const auto id = queue->copyFromMac({entry}, local, false);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1 && fs::exists(partialOf("a.bin")) &&
                                        fs::file_size(partialOf("a.bin")) == 2000; }, testing::transferPatience));

    auto next = FakeFileHost::make();
    hostFile("a.bin", 5000, *next);
    queue->detach();
    queue->attach(next->client());
    host->drop(); // the old connection's failure arrives after the new attach

    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished);
    EXPECT_EQ(fileText(local / "a.bin"), next->file(entry.path));
    ASSERT_EQ(next->reads().size(), 1u);
    EXPECT_EQ(next->reads()[0].offset, 2000u) << "the half-copied file resumes on the new connection";
}

TEST_F(TransferQueueTest, ALostConnectionParksTheJobUntilTheNextAttach) {
    const auto entry = hostFile("a.bin", 5000);
    host->holdReadsAfter(3000);
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const auto id = queue->copyFromMac({entry}, local, false);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1; }, testing::transferPatience));
    host->drop();
    const auto parked = waitForJob(*queue, id, [](const TransferJob& job) { return job.state != State::running; });
    EXPECT_EQ(parked.state, State::waitingForConnection);
    EXPECT_TRUE(parked.failures.empty()) << "a lost connection is not a failure";
    EXPECT_TRUE(fs::exists(partialOf("a.bin"))) << "the partial file is kept for the resume";

    queue->detach();
    auto next = FakeFileHost::make();
    hostFile("a.bin", 5000, *next);
    queue->attach(next->client());
    EXPECT_EQ(waitUntilOver(*queue, id).state, State::finished);
    EXPECT_EQ(next->reads().at(0).offset, 3000u);
    EXPECT_EQ(fileText(local / "a.bin"), next->file(entry.path));
}

TEST_F(TransferQueueTest, AResumedDownloadContinuesOnlyTheSameFile) {
    struct Case {
        const char* label;
        std::size_t partial;     // bytes already on the device (none when 0 and `hasPartial` is false)
        std::size_t hostSize;    // the Mac's file now (planned at 5000)
        double hostModified;     // planned at 700'000'000
        std::uint64_t offset;    // where the read starts
    };
    for (const Case& c : {Case{"the same file", 1000, 5000, 700'000'000, 1000},
                          Case{"a partial longer than the file", 6000, 5000, 700'000'000, 0},
                          Case{"an empty partial", 0, 5000, 700'000'000, 0},
                          Case{"another size on the Mac", 1000, 4000, 700'000'000, 0},
                          Case{"another date on the Mac", 1000, 5000, 700'000'001, 0}}) {
        SCOPED_TRACE(c.label);
        auto on = FakeFileHost::make();
        auto planned = hostFile(c.label, 5000, *on);
        const std::string now = std::string(c.hostSize, 'n');
        on->putFile(planned.path, now, c.hostModified);
        writeText(partialOf(c.label), std::string(c.partial, 'p'));
        auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest&) {
            TransferQueue::Plan plan;
            plan.tasks.push_back(testing::downloadTask(0, planned, local / c.label));
            plan.tasks.back()->resume = true;
            return plan;
        });
        queue->attach(on->client());
        const auto done = waitUntilOver(*queue, queue->copyFromMac({planned}, local, false));
        EXPECT_EQ(done.state, State::finished) << (done.failures.empty() ? "" : done.failures[0]);
        ASSERT_EQ(on->reads().size(), 1u);
        EXPECT_EQ(on->reads()[0].offset, c.offset);
        const std::string expected = c.offset ? std::string(c.offset, 'p') + now.substr(c.offset) : now;
        EXPECT_EQ(fileText(local / c.label), expected);
        EXPECT_FALSE(fs::exists(partialOf(c.label)));
    }
}

TEST_F(TransferQueueTest, ADownloadIsCheckedBeforeItTakesItsPlace) {
    struct Case {
        const char* label;
        std::function<void(FakeFileHost&, const FileEntry&)> before; // on the host, before the copy
        std::function<void()> during;                               // on the device, while it is held
        bool replace;
        std::optional<std::string> failure; // else the copy is placed
    };
    const Case cases[] = {
        {"answer and stream disagree", [](FakeFileHost& on, const FileEntry&) { on.overstateNextRead(10); }, nullptr,
         false, "It changed on the Mac while it was being copied."},
        {"grown since planning", [](FakeFileHost& on, const FileEntry& e) { on.putFile(e.path, std::string(6000, 'g')); },
         nullptr, false, "It changed on the Mac while it was being copied."},
        {"appeared meanwhile", nullptr, [&] { writeText(local / "appeared meanwhile", "mine"); }, false,
         "Something with that name appeared while it was copied."},
        {"appeared meanwhile, replaced", nullptr, [&] { writeText(local / "appeared meanwhile, replaced", "mine"); },
         true, std::nullopt},
        {"cancelled by the Mac", [](FakeFileHost& on, const FileEntry&) { on.cancelNextReadFromHost(); }, nullptr, false,
         "Cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto on = FakeFileHost::make();
        const auto entry = hostFile(c.label, 5000, *on);
        if (c.before) c.before(*on, entry);
        if (c.during) on->holdReadsAfter(1000);
        auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest&) {
            TransferQueue::Plan plan;
            plan.tasks.push_back(testing::downloadTask(0, entry, local / c.label, c.replace));
            return plan;
        });
        queue->attach(on->client());
        const auto id = queue->copyFromMac({entry}, local, false);
        if (c.during) {
            ASSERT_TRUE(eventually([&] { return on->heldReads() == 1; }, testing::transferPatience));
            c.during();
            on->release();
        }
        const auto done = waitUntilOver(*queue, id);
        EXPECT_FALSE(fs::exists(partialOf(c.label)));
        if (c.failure) {
            EXPECT_EQ(done.state, State::failed);
            EXPECT_EQ(done.failures, std::vector<std::string>{std::string(c.label) + ": " + *c.failure});
            EXPECT_EQ(done.doneFiles, 0);
            if (c.during) EXPECT_EQ(fileText(local / c.label), "mine") << "what appeared is left alone";
            else EXPECT_FALSE(fs::exists(local / c.label));
        } else {
            EXPECT_EQ(done.state, State::finished);
            EXPECT_EQ(fileText(local / c.label), on->file(entry.path));
            EXPECT_EQ(testing::fileMode(local / c.label), 0640u) << "the Mac's permissions";
            EXPECT_EQ(LocalFiles::attributes((local / c.label).string()).modified, entry.modified->unixSeconds());
        }
    }
}

TEST_F(TransferQueueTest, AnUploadAsksToResumeOnlyWhenTheFileIsUnchanged) {
    for (bool touched : {false, true}) {
        SCOPED_TRACE(touched ? "modified after planning" : "unchanged");
        auto on = FakeFileHost::make();
        const auto file = localFile(touched ? "touched.txt" : "same.txt", "contents");
        auto task = testing::uploadTask(0, file, home + "/" + file.filename().string());
        task->resume = true;
        if (touched) task->modified = Date{task->modified->secondsSinceReference - 60};
        auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest&) {
            TransferQueue::Plan plan;
            plan.tasks.push_back(task);
            return plan;
        });
        queue->attach(on->client());
        EXPECT_EQ(waitUntilOver(*queue, queue->copyToMac({file}, home, false)).state, State::finished);
        ASSERT_EQ(on->writes().size(), 1u);
        EXPECT_EQ(on->writes()[0].resume, !touched);
        EXPECT_EQ(on->writes()[0].modified, task->modified) << "the planned facts travel";
        EXPECT_EQ(on->file(home + "/" + file.filename().string()), "contents");
    }
}

TEST_F(TransferQueueTest, AFailedFileFailsTheJobOnlyOnceTheOthersAreCopied) {
    auto queue = makeQueue(2);
    queue->attach(host->client());
    const auto id = queue->copyFromMac({hostFile("a", 10), entryFor("b", 10), hostFile("c", 10)}, local, false);
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::failed);
    EXPECT_EQ(done.failures, std::vector<std::string>{"b: It is no longer there."});
    EXPECT_EQ(done.doneFiles, 2);
    EXPECT_TRUE(fs::exists(local / "a") && fs::exists(local / "c"));
}

TEST_F(TransferQueueTest, PlanningThatFailsFailsTheJobUnlessTheConnectionWasLost) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        State state;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"a local error", std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "x")),
         State::failed, {"3 items: No such file or directory"}},
        {"a refusal of the Mac", std::make_exception_ptr(FileError(FileError::Code::permissionDenied, "Not allowed.")),
         State::failed, {"3 items: Not allowed."}},
        {"the lost connection",
         std::make_exception_ptr(FileError(FileError::Code::disconnected, "The connection to the Mac was lost.")),
         State::waitingForConnection, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest&) -> TransferQueue::Plan {
            std::rethrow_exception(c.error);
        });
        queue->attach(host->client());
        const auto id = queue->copyToMac({local / "a", local / "b", local / "c"}, home, false);
        const auto ended = waitForJob(*queue, id, [](const TransferJob& job) { return job.state != State::preparing; });
        EXPECT_EQ(ended.state, c.state);
        EXPECT_EQ(ended.failures, c.failures);
        EXPECT_EQ(ended.totalFiles, 0);
    }
}

TEST_F(TransferQueueTest, PlanningThatLosesAReplacedConnectionPlansAgainOnTheNewOne) {
    std::promise<void> entered, replaced;
    auto ready = replaced.get_future().share();
    std::atomic<int> runs = 0;
    auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest& request) {
        if (++runs == 1) {
            entered.set_value();
            ready.wait();
            throw FileError(FileError::Code::disconnected, "The connection to the Mac was lost.");
        }
        return testing::planFiles(request);
    });
    queue->attach(host->client());
    auto next = FakeFileHost::make();
    const auto entry = hostFile("a.txt", 10, *next);
    const auto id = queue->copyFromMac({entry}, local, false);
    entered.get_future().wait();
    queue->detach();
    queue->attach(next->client());
    replaced.set_value();
    EXPECT_EQ(waitUntilOver(*queue, id).state, State::finished);
    EXPECT_EQ(runs, 2);
}

TEST_F(TransferQueueTest, AMoveToTheMacRemovesOnlyTheOriginalsWhoseFilesWereAllCopied) {
    for (bool trashes : {false, true}) {
        SCOPED_TRACE(trashes ? "to the Trash" : "deleted");
        auto on = FakeFileHost::make();
        const fs::path from = folder.path() / (trashes ? "trashed" : "deleted");
        fs::create_directories(from / "album/sub");
        fs::create_directories(from / "broken");
        for (const char* name : {"x.txt", "album/a.jpg", "album/sub/b.jpg", "broken/c.jpg", "broken/d.jpg"})
            writeText(from / name, name);
        auto queue = makeQueue(2, [&](const TransferQueue::PlanRequest& request) {
            auto plan = testing::planFiles(request);
            fs::remove(from / "broken/d.jpg"); // gone before it is sent
            return plan;
        }, Clock::system(), trashes);
        queue->attach(on->client());
        const auto id = queue->copyToMac({from / "x.txt", from / "album", from / "broken"}, home, true);
        const auto done = waitUntilOver(*queue, id);
        EXPECT_EQ(done.state, State::failed);
        EXPECT_EQ(done.failures, std::vector<std::string>{"d.jpg: No such file or directory"});
        EXPECT_EQ(done.doneFiles, 4);
        EXPECT_EQ(on->file(home + "/album/sub/b.jpg"), "album/sub/b.jpg");
        EXPECT_FALSE(fs::exists(from / "x.txt"));
        EXPECT_FALSE(fs::exists(from / "album"));
        EXPECT_TRUE(fs::exists(from / "broken/c.jpg")) << "a folder with a file not copied stays";
        const fs::path trash = folder.path() / "data/Trash/files";
        EXPECT_EQ(fs::exists(trash / "x.txt") && fs::exists(trash / "album/sub/b.jpg"), trashes);
    }
}

TEST_F(TransferQueueTest, AMovedFolderHoldingMoreThanWasCopiedStays) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> before; // before planning
        std::function<void(const fs::path&)> after;  // after planning, before the originals go
        std::vector<std::string> planningLines;
    };
    const Case cases[] = {
        {"a link", [](const fs::path& docs) { fs::create_symlink("a.txt", docs / "latest"); }, nullptr,
         {"latest: links are not copied"}},
        {"a file added after planning", nullptr, [](const fs::path& docs) { writeText(docs / "new.txt", "new"); }, {}},
        {"a fifo", [](const fs::path& docs) { ::mkfifo((docs / "pipe").c_str(), 0600); }, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto on = FakeFileHost::make();
        const fs::path docs = folder.path() / c.label / "docs";
        fs::create_directories(docs);
        writeText(docs / "a.txt", "a");
        if (c.before) c.before(docs);
        auto queue = makeQueue(1, [&](const TransferQueue::PlanRequest& request) {
            auto plan = testing::planFiles(request);
            if (c.after) c.after(docs);
            return plan;
        });
        queue->attach(on->client());
        const auto done = waitUntilOver(*queue, queue->copyToMac({docs}, home, true));
        auto expected = c.planningLines;
        expected.push_back("docs: copied, but the original could not be removed: Not everything in it was copied.");
        EXPECT_EQ(done.failures, expected);
        EXPECT_EQ(done.state, State::failed);
        EXPECT_EQ(done.doneFiles, 1);
        EXPECT_EQ(fileText(docs / "a.txt"), "a") << "nothing of the folder was removed";
        EXPECT_EQ(on->file(home + "/docs/a.txt"), "a");
    }
}

TEST_F(TransferQueueTest, AMoveFromTheMacTrashesTheOriginalsOnceAllIsCopied) {
    for (bool addedLater : {false, true}) {
        SCOPED_TRACE(addedLater ? "a file added on the Mac after planning" : "everything copied");
        auto on = FakeFileHost::make();
        on->putFolder(home + "/Photos");
        on->putFolder(home + "/Photos/sub");
        on->putFile(home + "/Photos/p1.jpg", "one");
        on->putFile(home + "/Photos/sub/p2.jpg", "two");
        const auto note = hostFile("n.txt", 10, *on);
        FileEntry photos{"Photos", home + "/Photos", std::nullopt, FileEntry::Kind::folder};
        const fs::path into = folder.path() / (addedLater ? "later" : "all");
        fs::create_directories(into);
        auto queue = makeQueue(2, [&](const TransferQueue::PlanRequest& request) {
            auto plan = testing::planFiles(request);
            if (addedLater) on->putFile(home + "/Photos/p3.jpg", "three");
            return plan;
        });
        queue->attach(on->client());
        const auto done = waitUntilOver(*queue, queue->copyFromMac({photos, note}, into, true));
        EXPECT_EQ(fileText(into / "Photos/sub/p2.jpg"), "two");
        EXPECT_FALSE(on->exists(note.path));
        EXPECT_EQ(on->exists(home + "/Photos/sub/p2.jpg"), addedLater);
        if (addedLater) {
            EXPECT_EQ(done.state, State::failed);
            EXPECT_EQ(done.failures, std::vector<std::string>{
                                         "Photos: copied, but the original could not be removed: Not everything in it was copied."});
        } else {
            EXPECT_EQ(done.state, State::finished);
            EXPECT_TRUE(done.failures.empty());
        }
    }
}

TEST_F(TransferQueueTest, AMoveFromTheMacLeftWithoutAConnectionSaysSoAndARetryFinishesIt) {
    const auto entry = hostFile("n.txt", 3000);
    host->holdReadsAfter(0);
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const auto id = queue->copyFromMac({entry}, local, true);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1; }, testing::transferPatience));
    queue->detach(); // the copy in flight goes on over its own client
    host->release();
    const auto left = waitUntilOver(*queue, id);
    EXPECT_EQ(left.state, State::failed);
    EXPECT_EQ(left.failures, std::vector<std::string>{
                                 "n.txt: copied, but the original could not be removed: The connection to the Mac was lost."});
    EXPECT_EQ(left.doneFiles, 1);
    EXPECT_TRUE(host->exists(entry.path));

    queue->attach(host->client());
    queue->retry(id);
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished) << "a retry with no file to copy again closes the job";
    EXPECT_FALSE(host->exists(entry.path));
    EXPECT_EQ(host->reads().size(), 1u);
}

TEST_F(TransferQueueTest, AMoveCancelledWhileItsOriginalsAreRemovedStaysCancelled) {
    const auto entry = hostFile("n.txt", 10);
    host->holdTrash();
    auto queue = makeQueue(1);
    queue->attach(host->client());
    const auto id = queue->copyFromMac({entry}, local, true);
    ASSERT_TRUE(eventually([&] { return host->heldTrashes() == 1; }, testing::transferPatience));
    queue->cancel(id);
    host->answerTrash(FileResult::Failed{{FileError::Code::notFound, "It is no longer there."}});
    const auto closed = waitForJob(*queue, id, [](const TransferJob& job) { return !job.failures.empty(); });
    EXPECT_EQ(closed.state, State::cancelled);
    EXPECT_EQ(fileText(local / "n.txt"), host->file(entry.path));
}

TEST_F(TransferQueueTest, AccessIsHeldForTheGrantedItemsUntilTheJobEnds) {
    class Access final : public SecurityScopedAccess {
    public:
        bool startAccessing(const fs::path& item) override {
            std::lock_guard guard(lock);
            started.push_back(item);
            return item.filename() != "refused";
        }
        void stopAccessing(const fs::path& item) override {
            std::lock_guard guard(lock);
            stopped.push_back(item);
        }
        std::mutex lock;
        std::vector<fs::path> started, stopped;
    };
    auto access = std::make_shared<Access>();
    TransferQueue::Options options;
    options.access = access;
    options.planner = testing::planFiles;
    auto queue = TransferQueue::make(1, false, testing::neverAsked, options);
    queue->attach(host->client());
    const auto up = queue->copyToMac({localFile("a", "a"), localFile("refused", "r")}, home, false);
    EXPECT_EQ(waitUntilOver(*queue, up).state, State::finished);
    const auto down = queue->copyFromMac({hostFile("b", 5)}, local, false);
    EXPECT_EQ(waitUntilOver(*queue, down).state, State::finished);
    std::lock_guard guard(access->lock);
    EXPECT_EQ(access->started, (std::vector<fs::path>{local / "a", local / "refused", local}));
    EXPECT_EQ(access->stopped, (std::vector<fs::path>{local / "a", local}));
}

TEST_F(TransferQueueTest, LettingTheQueueGoRightAfterACancelWaitsForEveryTask) {
    const auto client = host->client();
    const long alone = client.use_count();
    std::promise<ConflictAnswer> never; // the person never answers
    std::atomic<bool> asked = false;
    TransferQueue::Options options;
    options.dataHome = folder.path() / "data";
    auto queue = TransferQueue::make(2, false, [&](TransferConflict) {
        asked = true;
        return never.get_future();
    }, options);
    queue->attach(client);
    host->holdReadsAfter(1000);
    const auto copying = queue->copyFromMac({hostFile("a.bin", 5000)}, local, false);
    writeText(local / "asked.txt", "mine");
    queue->copyFromMac({hostFile("asked.txt", 5)}, local, false);
    ASSERT_TRUE(eventually([&] { return host->heldReads() == 1 && asked; }, testing::transferPatience));

    queue->cancel(copying);
    const std::weak_ptr<TransferQueue> weak = queue;
    queue.reset();
    EXPECT_TRUE(weak.expired()) << "no task holds the queue once its owner lets it go";
    EXPECT_EQ(client.use_count(), alone) << "every task has ended: none holds the connection any more";
    EXPECT_EQ(fileText(local / "asked.txt"), "mine");
}

} // namespace
} // namespace quillmoor
