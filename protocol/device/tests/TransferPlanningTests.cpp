// Planning jobs against an in-memory host and real local folders: the conflicts of top-level sources both
// ways and the decisions a job keeps, links, empty folders, what a host may not make the device write, and
// listing the Mac's folders one at a time.

#include "testing/TestFolder.hpp"
#include "protocol/device/tests/FakeFileHost.hpp"
#include "protocol/device/tests/TransferTestSupport.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Choice = ConflictAnswer::Choice;
using Kind = FileEntry::Kind;
using State = TransferJob::State;
using testing::eventually;
using testing::FakeFileHost;
using testing::fileText;
using testing::waitForJob;
using testing::waitUntilOver;
using testing::putFile;

using testing::home;

/// The person answering conflicts: with the answers given beforehand, or later, question by question.
class Asker {
public:
    TransferQueue::Resolve resolve() {
        return [this](TransferConflict conflict) {
            std::lock_guard guard(lock_);
            asked_.push_back(conflict);
            auto& promise = promises_.emplace_back();
            if (!ready_.empty()) {
                promise.set_value(ready_.front());
                ready_.pop_front();
            }
            return promise.get_future();
        };
    }
    /// The answer to the next question, given at once.
    void willAnswer(ConflictAnswer answer) {
        std::lock_guard guard(lock_);
        ready_.push_back(answer);
    }
    void answer(std::size_t question, ConflictAnswer answer) {
        std::lock_guard guard(lock_);
        promises_.at(question).set_value(answer);
    }
    std::vector<TransferConflict> asked() {
        std::lock_guard guard(lock_);
        return asked_;
    }

private:
    std::mutex lock_;
    std::vector<TransferConflict> asked_;
    std::deque<std::promise<ConflictAnswer>> promises_;
    std::deque<ConflictAnswer> ready_;
};

enum class Existing { file, folder, link };

class TransferPlanningTest : public ::testing::Test {
protected:
    std::shared_ptr<TransferQueue> makeQueue() {
        TransferQueue::Options options;
        options.dataHome = folder.path() / "data";
        auto queue = TransferQueue::make(2, false, asker.resolve(), options);
        queue->attach(host->client());
        return queue;
    }
    /// A source called "item": a file, or a folder holding inner.txt; its contents read "mine".
    fs::path localSource(bool isFolder) {
        const fs::path item = local / "item";
        if (isFolder)
            putFile(item / "inner.txt", "mine");
        else
            putFile(item, "mine");
        return item;
    }
    /// What the Mac already has at home/item: a file, a folder with inner.txt and other.txt, or a link.
    void hostHas(Existing existing, const std::string& name = "item") {
        const std::string at = home + "/" + name;
        if (existing == Existing::file) host->putFile(at, "theirs");
        if (existing == Existing::link) host->putItem(at, Kind::symlink);
        if (existing != Existing::folder) return;
        host->putFolder(at);
        host->putFile(at + "/inner.txt", "theirs");
        host->putFile(at + "/other.txt", "theirs");
    }
    FileEntry hostEntry(const std::string& name, Kind kind) {
        FileEntry entry;
        entry.name = name;
        entry.path = home + "/" + name;
        entry.kind = kind;
        return entry;
    }
    /// A source on the Mac called "item": a file, or a folder holding inner.txt; its contents read "theirs".
    FileEntry hostSource(bool isFolder) {
        if (!isFolder) {
            host->putFile(home + "/item", "theirs");
            auto entry = hostEntry("item", Kind::file);
            entry.size = 6;
            entry.modified = Date{700'000'000};
            return entry;
        }
        host->putFolder(home + "/item");
        host->putFile(home + "/item/inner.txt", "theirs");
        return hostEntry("item", Kind::folder);
    }
    /// What the device already has at local/item: a file, a folder with inner.txt and other.txt, or a link
    /// to a file beside it.
    void localHas(Existing existing, const std::string& name = "item") {
        const fs::path at = local / name;
        if (existing == Existing::file) putFile(at, "mine");
        if (existing == Existing::link) {
            putFile(local / "target.txt", "target");
            fs::create_symlink("target.txt", at);
        }
        if (existing != Existing::folder) return;
        putFile(at / "inner.txt", "mine");
        putFile(at / "other.txt", "mine");
    }

    testing::TempFolder folder;
    fs::path local = [this] {
        fs::create_directories(folder.path() / "local");
        return folder.path() / "local";
    }();
    std::shared_ptr<FakeFileHost> host = FakeFileHost::make();
    Asker asker;
};

struct ConflictCase {
    const char* label;
    bool sourceIsFolder;
    Existing existing;
    Choice choice;
    /// Whether what was there goes first.
    bool removed;
    /// Where the source lands, or nothing for a skip.
    const char* landsAs;
    /// Whether its files may replace what is there.
    bool replace;
};

const ConflictCase conflictCases[] = {
    {"file over file, replace", false, Existing::file, Choice::replace, false, "item", true},
    {"file over folder, replace", false, Existing::folder, Choice::replace, true, "item", true},
    {"folder over file, replace", true, Existing::file, Choice::replace, true, "item", false},
    {"folder into folder, replace", true, Existing::folder, Choice::replace, false, "item", true},
    {"file over link, replace", false, Existing::link, Choice::replace, true, "item", true},
    {"file over file, skip", false, Existing::file, Choice::skip, false, nullptr, false},
    {"file over folder, skip", false, Existing::folder, Choice::skip, false, nullptr, false},
    {"folder over file, skip", true, Existing::file, Choice::skip, false, nullptr, false},
    {"folder into folder, skip", true, Existing::folder, Choice::skip, false, nullptr, false},
    {"file over link, skip", false, Existing::link, Choice::skip, false, nullptr, false},
    {"file beside file", false, Existing::file, Choice::keepBoth, false, "item 2", false},
    {"file beside folder", false, Existing::folder, Choice::keepBoth, false, "item 2", false},
    {"folder beside file", true, Existing::file, Choice::keepBoth, false, "item 2", false},
    {"folder beside folder", true, Existing::folder, Choice::keepBoth, false, "item 2", false},
    {"file beside link", false, Existing::link, Choice::keepBoth, false, "item 2", false},
};

TEST_F(TransferPlanningTest, ConflictsOfCopiesToTheMacAreSettledByTheAnswer) {
    for (const auto& c : conflictCases) {
        SCOPED_TRACE(c.label);
        host = FakeFileHost::make();
        fs::remove_all(local);
        const fs::path source = localSource(c.sourceIsFolder);
        hostHas(c.existing);
        asker.willAnswer({c.choice, false});
        auto queue = makeQueue();
        const auto done = waitUntilOver(*queue, queue->copyToMac({source}, home, false));

        EXPECT_EQ(done.state, State::finished) << (done.failures.empty() ? "" : done.failures[0]);
        EXPECT_EQ(asker.asked().back(), (TransferConflict{"item", c.sourceIsFolder, c.existing != Existing::file, true}));
        EXPECT_EQ(host->trashes().size(), c.removed ? 1u : 0u);
        if (!c.landsAs) {
            EXPECT_TRUE(host->writes().empty());
            EXPECT_TRUE(host->madeFolders().empty());
            continue;
        }
        const std::string landed = home + "/" + c.landsAs + (c.sourceIsFolder ? "/inner.txt" : "");
        EXPECT_EQ(host->file(landed), "mine");
        ASSERT_EQ(host->writes().size(), 1u);
        EXPECT_EQ(host->writes()[0].replace, c.replace);
        if (c.existing == Existing::folder && c.sourceIsFolder) {
            const std::optional<std::string> kept = c.choice == Choice::replace ? std::optional("theirs") : std::nullopt;
            EXPECT_EQ(host->file(home + "/" + c.landsAs + "/other.txt"), kept) << "a folder merges into the one it replaces";
        }
        if (c.choice == Choice::keepBoth && c.existing != Existing::link) {
            EXPECT_EQ(host->file(home + (c.existing == Existing::file ? "/item" : "/item/inner.txt")), "theirs");
        }
    }
}

TEST_F(TransferPlanningTest, ConflictsOfCopiesFromTheMacAreSettledByTheAnswer) {
    for (const auto& c : conflictCases) {
        SCOPED_TRACE(c.label);
        host = FakeFileHost::make();
        fs::remove_all(local);
        fs::create_directories(local);
        const FileEntry source = hostSource(c.sourceIsFolder);
        localHas(c.existing);
        asker.willAnswer({c.choice, false});
        auto queue = makeQueue();
        const auto done = waitUntilOver(*queue, queue->copyFromMac({source}, local, false));

        EXPECT_EQ(done.state, State::finished) << (done.failures.empty() ? "" : done.failures[0]);
        // A link at the destination is looked at through: here it leads to a file.
        EXPECT_EQ(asker.asked().back(), (TransferConflict{"item", c.sourceIsFolder, c.existing == Existing::folder, false}));
        if (c.existing == Existing::link) {
            EXPECT_EQ(fileText(local / "target.txt"), "target") << "a link's target stays";
        }
        if (!c.landsAs) {
            EXPECT_TRUE(host->reads().empty());
            EXPECT_EQ(fileText(c.existing == Existing::folder ? local / "item/inner.txt" : local / "item"),
                      c.existing == Existing::link ? "target" : "mine");
            continue;
        }
        EXPECT_EQ(fileText(c.sourceIsFolder ? local / c.landsAs / "inner.txt" : local / c.landsAs), "theirs");
        if (c.existing == Existing::folder && c.sourceIsFolder) {
            EXPECT_EQ(fs::exists(local / c.landsAs / "other.txt"), c.choice == Choice::replace)
                << "a folder merges into the one it replaces";
        }
        if (c.removed && c.existing == Existing::folder) {
            EXPECT_FALSE(fs::exists(local / "item/other.txt")) << "the folder a file replaces is gone";
        }
    }
}

TEST_F(TransferPlanningTest, AKeptCopyTakesTheFirstFreeNumberBothWays) {
    putFile(local / "report.pdf", "mine");
    host->putFile(home + "/report.pdf", "theirs");
    host->putFile(home + "/report 2.pdf", "theirs");
    asker.willAnswer({Choice::keepBoth, false});
    auto queue = makeQueue();
    EXPECT_EQ(waitUntilOver(*queue, queue->copyToMac({local / "report.pdf"}, home, false)).state, State::finished);
    EXPECT_EQ(host->file(home + "/report 3.pdf"), "mine");

    putFile(local / "in/notes.txt", "mine");
    putFile(local / "in/notes 2.txt", "mine");
    host->putFile(home + "/notes.txt", "theirs");
    auto entry = hostEntry("notes.txt", Kind::file);
    entry.size = 6;
    asker.willAnswer({Choice::keepBoth, false});
    EXPECT_EQ(waitUntilOver(*queue, queue->copyFromMac({entry}, local / "in", false)).state, State::finished);
    EXPECT_EQ(fileText(local / "in/notes 3.txt"), "theirs");
}

TEST_F(TransferPlanningTest, TwoSourcesOfOneNameInAJobNeverShareADestination) {
    struct Case {
        const char* label;
        bool sourcesAreFolders;
        Choice choice;
        /// Where the second source's file lands, or nothing.
        const char* secondLandsAs;
        std::vector<std::string> failures;
    };
    const std::vector<Case> cases{
        {"files, keep both", false, Choice::keepBoth, "report 2.txt", {}},
        {"files, replace keeps the earlier one too", false, Choice::replace, "report 2.txt", {}},
        {"files, skip", false, Choice::skip, nullptr, {}},
        {"folders, replace merges them but never a file over a file", true, Choice::replace, nullptr,
         {"report.txt/inner.txt: Another item of this job goes to the same place."}},
        {"folders, keep both", true, Choice::keepBoth, "report 2.txt/inner.txt", {}},
    };
    const auto put = [&](const std::string& from, bool isFolder, const std::string& text, bool onHost) {
        const std::string file = isFolder ? from + "/report.txt/inner.txt" : from + "/report.txt";
        if (!onHost) return putFile(local / file, text);
        if (isFolder) host->putFolder(home + "/" + from + "/report.txt");
        host->putFile(home + "/" + file, text);
    };
    for (const bool toMac : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (toMac ? ", to the Mac" : ", from the Mac"));
            host = FakeFileHost::make();
            fs::remove_all(local);
            put("one", c.sourcesAreFolders, "first", !toMac);
            put("two", c.sourcesAreFolders, "second", !toMac);
            fs::create_directories(local / "into");
            asker.willAnswer({c.choice, false});
            auto queue = makeQueue();
            const auto kind = c.sourcesAreFolders ? Kind::folder : Kind::file;
            auto one = hostEntry("one/report.txt", kind), two = hostEntry("two/report.txt", kind);
            one.name = two.name = "report.txt";
            if (!c.sourcesAreFolders) {
                one.size = 5;
                two.size = 6;
            }
            const std::size_t askedBefore = asker.asked().size();
            const auto id = toMac ? queue->copyToMac({local / "one/report.txt", local / "two/report.txt"}, home + "/into", false)
                                  : queue->copyFromMac({one, two}, local / "into", false);
            const auto done = waitUntilOver(*queue, id);

            EXPECT_EQ(done.failures, c.failures);
            ASSERT_EQ(asker.asked().size(), askedBefore + 1);
            EXPECT_EQ(asker.asked().back(), (TransferConflict{"report.txt", c.sourcesAreFolders, c.sourcesAreFolders, toMac}));
            const auto landed = [&](const std::string& name) {
                return toMac ? host->file(home + "/into/" + name)
                             : (fs::exists(local / "into" / name) ? std::optional(fileText(local / "into" / name)) : std::nullopt);
            };
            EXPECT_EQ(landed(c.sourcesAreFolders ? "report.txt/inner.txt" : "report.txt"), "first")
                << "the earlier source is never written over";
            if (c.secondLandsAs) {
                EXPECT_EQ(landed(c.secondLandsAs), "second");
            }
        }
    }
}

TEST_F(TransferPlanningTest, AnAnswerForAllSettlesTheRestOfItsJobOnly) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        putFile(local / name, "mine");
        host->putFile(home + "/" + name, "theirs");
    }
    auto queue = makeQueue();
    const auto other = queue->copyToMac({local / "c.txt", local / "d.txt"}, home, false);
    ASSERT_TRUE(eventually([&] { return asker.asked().size() == 1; }, testing::transferPatience));
    const auto job = queue->copyToMac({local / "a.txt", local / "b.txt"}, home, false);
    ASSERT_TRUE(eventually([&] { return asker.asked().size() == 2; }, testing::transferPatience));
    asker.answer(1, {Choice::replace, true});

    EXPECT_EQ(waitUntilOver(*queue, job).state, State::finished);
    EXPECT_EQ(asker.asked().size(), 2u) << "b.txt is replaced without a question";
    EXPECT_EQ(host->file(home + "/b.txt"), "mine");
    asker.answer(0, {Choice::skip, false});
    ASSERT_TRUE(eventually([&] { return asker.asked().size() == 3; }, testing::transferPatience)) << "the other job still asks";
    EXPECT_EQ(asker.asked()[2].name, "d.txt");
    asker.answer(2, {Choice::skip, false});
    EXPECT_EQ(waitUntilOver(*queue, other).state, State::finished);
    EXPECT_EQ(host->file(home + "/c.txt"), "theirs");
}

TEST_F(TransferPlanningTest, ADecisionMadeWhileTheConnectionDroppedIsKeptForTheNextPlanning) {
    putFile(local / "a.txt", "mine");
    putFile(local / "b.txt", "mine too");
    host->putFile(home + "/a.txt", "theirs");
    auto queue = makeQueue();
    const auto id = queue->copyToMac({local / "a.txt", local / "b.txt"}, home, false);
    ASSERT_TRUE(eventually([&] { return asker.asked().size() == 1; }, testing::transferPatience));
    host->drop();
    asker.answer(0, {Choice::replace, false});
    waitForJob(*queue, id, [](const TransferJob& job) { return job.state == State::waitingForConnection; });

    auto next = FakeFileHost::make();
    next->putFile(home + "/a.txt", "theirs");
    queue->detach();
    queue->attach(next->client());
    const auto done = waitUntilOver(*queue, id);
    EXPECT_EQ(done.state, State::finished) << (done.failures.empty() ? "" : done.failures[0]);
    EXPECT_EQ(asker.asked().size(), 1u) << "the stored answer is not asked for again";
    EXPECT_EQ(next->file(home + "/a.txt"), "mine");
    EXPECT_EQ(next->file(home + "/b.txt"), "mine too");
    for (const auto& write : next->writes())
        EXPECT_EQ(write.replace, write.path == home + "/a.txt") << write.path;
}

TEST_F(TransferPlanningTest, LinksAreNotCopiedAndEmptyFoldersAreMade) {
    fs::create_directories(local / "empty");
    fs::create_directories(local / "tree/docs");
    putFile(local / "tree/docs/a.txt", "a");
    fs::create_symlink("a.txt", local / "tree/docs/latest");
    fs::create_symlink("tree", local / "latest");
    host->putFolder(home + "/box");
    host->putFolder(home + "/box/a");
    host->putFolder(home + "/box/a/b");
    host->putItem(home + "/box/latest", Kind::symlink);
    auto queue = makeQueue();

    const auto empty = waitUntilOver(*queue, queue->copyToMac({local / "empty"}, home, false));
    EXPECT_EQ(empty.state, State::finished);
    EXPECT_EQ(empty.totalFiles, 0);
    EXPECT_TRUE(host->isFolder(home + "/empty"));
    const auto boxed = waitUntilOver(*queue, queue->copyFromMac({hostEntry("box", Kind::folder)}, local / "in", false));
    EXPECT_EQ(boxed.failures, std::vector<std::string>{"latest: links are not copied"});
    EXPECT_EQ(boxed.totalFiles, 0);
    EXPECT_TRUE(fs::is_directory(local / "in/box/a/b"));

    const struct {
        const char* label;
        std::function<Uuid()> start;
        std::vector<std::string> failures;
    } links[] = {
        {"a local link", [&] { return queue->copyToMac({local / "latest"}, home, false); }, {"latest: links are not copied"}},
        {"a link on the Mac", [&] { return queue->copyFromMac({hostEntry("latest", Kind::symlink)}, local, false); },
         {"latest: links are not copied"}},
        {"a link in a folder", [&] { return queue->copyToMac({local / "tree"}, home, false); },
         {"docs/latest: links are not copied"}},
    };
    for (const auto& c : links) {
        SCOPED_TRACE(c.label);
        const auto done = waitUntilOver(*queue, c.start());
        EXPECT_EQ(done.state, State::failed);
        EXPECT_EQ(done.failures, c.failures);
    }
    EXPECT_EQ(host->file(home + "/tree/docs/a.txt"), "a");
    EXPECT_FALSE(host->exists(home + "/tree/docs/latest"));
}

TEST_F(TransferPlanningTest, NamesFromTheMacNeverLeadOutOfTheChosenFolder) {
    host->putFolder(home + "/box");
    host->putFile(home + "/box/ok.txt", "ok");
    host->putFile(home + "/x", "evil");
    for (const char* name : {"../x", "/etc/x", "a/../../x", "", "sub//x"}) {
        FileEntry entry = hostEntry("x", Kind::file);
        entry.name = name;
        host->addListed(home + "/box", entry);
    }
    std::vector<FileEntry> sources{hostEntry("box", Kind::folder)};
    for (const char* name : {"../x", "/etc/x", "a/b", "..", ".", ""}) {
        FileEntry entry = hostEntry("x", Kind::file);
        entry.name = name;
        sources.push_back(entry);
    }
    const fs::path into = local / "in";
    fs::create_directories(into);
    auto queue = makeQueue();
    const auto done = waitUntilOver(*queue, queue->copyFromMac(sources, into, false));

    EXPECT_EQ(done.state, State::failed);
    const std::string refused = ": Its name cannot be used on this device.";
    EXPECT_EQ(done.failures, (std::vector<std::string>{"../x" + refused, "/etc/x" + refused, "a/../../x" + refused,
                                                       refused, "sub//x" + refused, "../x" + refused, "/etc/x" + refused,
                                                       "a/b" + refused, ".." + refused, "." + refused, refused}));
    EXPECT_EQ(done.doneFiles, 1);
    EXPECT_EQ(fileText(into / "box/ok.txt"), "ok");
    std::vector<fs::path> written;
    for (const auto& item : fs::recursive_directory_iterator(folder.path())) written.push_back(item.path());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<fs::path>{local, into, into / "box", into / "box/ok.txt"}));
    EXPECT_EQ(host->reads().size(), 1u);
}

TEST_F(TransferPlanningTest, AFolderOfTheMacIsPlannedOneListingAtATimeAndNeverAsAWholeTree) {
    host->putFolder(home + "/box");
    for (const char* folder : {"/box/a", "/box/a/deep", "/box/b"}) host->putFolder(home + folder);
    for (const char* file : {"/box/top.txt", "/box/a/one.txt", "/box/a/deep/two.txt", "/box/b/three.txt"})
        host->putFile(home + file, "x");
    auto queue = makeQueue();
    const auto moved = waitUntilOver(*queue, queue->copyFromMac({hostEntry("box", Kind::folder)}, local, true));

    EXPECT_EQ(moved.state, State::finished) << (moved.failures.empty() ? "" : moved.failures[0]);
    EXPECT_EQ(moved.doneFiles, 4);
    EXPECT_EQ(fileText(local / "box/a/deep/two.txt"), "x");
    std::vector<std::string> listed;
    for (const auto& listing : host->listings()) listed.push_back(listing.path.substr(home.size()));
    const std::vector<std::string> eachFolder{"/box", "/box/a", "/box/a/deep", "/box/b"};
    std::vector<std::string> twice = eachFolder; // planning, then the move's check before the original goes
    twice.insert(twice.end(), eachFolder.begin(), eachFolder.end());
    EXPECT_EQ(listed, twice);
    for (const auto& request : host->requests())
        EXPECT_FALSE(std::holds_alternative<FileOperation::Enumerate>(request.operation.value));
}

TEST_F(TransferPlanningTest, ALinkThatPointsNowhereIsNeverReplacedByADownload) {
    fs::create_symlink("nowhere", local / "a.txt");
    host->putFile(home + "/a.txt", "theirs");
    auto entry = hostEntry("a.txt", Kind::file);
    entry.size = 6;
    auto queue = makeQueue();
    const auto done = waitUntilOver(*queue, queue->copyFromMac({entry}, local, false));
    EXPECT_TRUE(asker.asked().empty()) << "a link to nothing is no conflict";
    EXPECT_EQ(done.failures, std::vector<std::string>{"a.txt: Something with that name appeared while it was copied."});
    EXPECT_TRUE(fs::is_symlink(local / "a.txt"));
    EXPECT_EQ(fs::read_symlink(local / "a.txt"), "nowhere");
}

TEST_F(TransferPlanningTest, PlanningFailsOnceWhereAFileOnTheMacBlocksAFolder) {
    putFile(local / "item/sub/a.txt", "a");
    putFile(local / "item/sub/b.txt", "b");
    hostHas(Existing::folder);
    host->putFile(home + "/item/sub", "a file");
    asker.willAnswer({Choice::replace, false});
    auto queue = makeQueue();
    const auto done = waitUntilOver(*queue, queue->copyToMac({local / "item"}, home, false));
    EXPECT_EQ(done.state, State::failed);
    EXPECT_EQ(done.failures, std::vector<std::string>{"item: sub is not a folder."});
    EXPECT_TRUE(host->writes().empty());
}

} // namespace
} // namespace quillmoor
