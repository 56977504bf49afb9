// The device's file client against a scripted host: the answers and stream chunks a test feeds it, and the
// messages it sends, recorded.

#include "protocol/device/RemoteFiles.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResponse.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

/// Everything the device sends, by the client or by its stream layer.
class Wire {
public:
    std::function<void(Message)> send() {
        return [this](Message m) {
            std::lock_guard guard(lock_);
            sent_.push_back(std::move(m));
        };
    }
    std::vector<Message> sent(MessageType type) {
        std::lock_guard guard(lock_);
        std::vector<Message> found;
        for (const auto& m : sent_)
            if (m.type == type) found.push_back(m);
        return found;
    }
    std::vector<FileRequest> requests() {
        std::vector<FileRequest> found;
        for (const auto& m : sent(MessageType::fileRequest)) found.push_back(FileRequest::decode(m.payload));
        return found;
    }
    std::vector<TransferControl> controls() {
        std::vector<TransferControl> found;
        for (const auto& m : sent(MessageType::transferControl)) found.push_back(TransferControl::decode(m.payload));
        return found;
    }

private:
    std::mutex lock_;
    std::vector<Message> sent_;
};

class RemoteFilesTest : public ::testing::Test {
protected:
    Message answer(std::uint32_t id, FileResult result) {
        return Message(MessageType::fileResponse, FileResponse{id, std::move(result)}.encoded());
    }
    void chunk(std::uint32_t stream, std::uint64_t offset, const std::string& bytes, bool last) {
        TransferChunk piece{stream, offset, {std::uint8_t(last ? TransferChunk::Flags::last : 0)}, bytesOf(bytes)};
        ASSERT_TRUE(streams->handle(Message(MessageType::transferChunk, piece.encoded())));
    }
    template <class T>
    static bool isReady(std::future<T>& future) {
        return future.wait_for(0s) == std::future_status::ready;
    }
    /// The error a finished call holds.
    template <class T>
    static FileError errorOf(std::future<T>& future) {
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        try {
            future.get();
        } catch (const FileError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return {FileError::Code::other, ""};
    }

    Wire wire;
    std::shared_ptr<TransferSession> streams =
        std::make_shared<TransferSession>(StreamIDs::Side::client, wire.send(), [] { return std::int64_t{0}; });
    std::shared_ptr<RemoteFiles> files = RemoteFiles::make(streams, wire.send());
    const FileEntry entry{"a.txt", "/home/me/a.txt", std::nullopt, FileEntry::Kind::file, 5, std::nullopt, false, 0644};
    const FileError notFound{FileError::Code::notFound, "It is no longer there."};
};

TEST_F(RemoteFilesTest, RequestIdsCountUpAndWrap) {
    files->trash("/x");
    files->trash("/y");
    auto late = RemoteFiles::make(streams, wire.send(), 4294967295u);
    late->trash("/z");
    late->trash("/w");
    std::vector<std::uint32_t> ids;
    for (const auto& request : wire.requests()) ids.push_back(request.requestID);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 4294967295u, 0}));
    for (const auto& m : wire.sent(MessageType::fileRequest)) EXPECT_EQ(m.flags.rawValue, 0);
}

TEST_F(RemoteFilesTest, HandleTakesEveryFileResponseAndNothingElse) {
    EXPECT_FALSE(files->handle(Message(MessageType::fileRequest, FileRequest{1, FileOperation::Locations{}}.encoded())));
    EXPECT_FALSE(files->handle(Message(MessageType::transferChunk, TransferChunk{1, 0, {}, {}}.encoded())));
    EXPECT_FALSE(files->handle(Message(MessageType::transferControl, TransferControl{1}.encoded())));
    EXPECT_TRUE(files->handle(Message(MessageType::fileResponse, bytesOf("{not json"))));
    EXPECT_TRUE(files->handle(answer(77, FileResult::Done{})));
}

TEST_F(RemoteFilesTest, TypedCallsCheckTheAnswersCase) {
    auto missing = files->stat("/gone");
    auto odd = files->stat("/odd");
    auto denied = files->list("/secret");
    auto folder = files->makeFolder("/new");
    files->handle(answer(1, FileResult::Failed{notFound}));
    files->handle(answer(2, FileResult::Entries{}));
    const FileError refusal{FileError::Code::permissionDenied, "No."};
    files->handle(answer(3, FileResult::Failed{refusal}));
    files->handle(answer(4, FileResult::Entry{entry}));
    EXPECT_EQ(missing.get(), std::nullopt);
    EXPECT_EQ(errorOf(odd), FileError(FileError::Code::other, "The Mac answered with something unexpected."));
    EXPECT_EQ(errorOf(denied), refusal);
    EXPECT_EQ(folder.get(), entry);

    auto result = files->perform(FileOperation::Locations{});
    files->handle(answer(5, FileResult::Locations{}));
    EXPECT_EQ(result.get(), FileResult(FileResult::Locations{}));
}

TEST_F(RemoteFilesTest, CloseFailsWhatWaitsAndEverythingAfter) {
    auto waiting = files->locations();
    files->close();
    const FileError lost{FileError::Code::disconnected, "The connection to the Mac was lost."};
    EXPECT_EQ(errorOf(waiting), lost);
    const auto sentBefore = wire.requests().size();
    auto after = files->list("/");
    EXPECT_EQ(errorOf(after), lost);
    EXPECT_EQ(wire.requests().size(), sentBefore) << "nothing is sent after close";
    files->close();

    auto upload = files->upload(std::make_shared<DataSource>(bytesOf("hello")), 5, "/up", std::nullopt, std::nullopt,
                                false, false, nullptr);
    EXPECT_EQ(errorOf(upload), lost);
}

TEST_F(RemoteFilesTest, ADownloadNeedsBothTheAnswerAndTheWholeStream) {
    for (bool answerFirst : {true, false}) {
        auto sink = std::make_shared<DataSink>(1 << 20);
        std::vector<std::uint64_t> progress;
        auto download = files->download("/home/me/a.txt", sink, 2, [&](std::uint64_t at) { progress.push_back(at); });
        const auto request = wire.requests().back();
        const auto& read = std::get<FileOperation::Read>(request.operation.value);
        EXPECT_EQ(read.offset, 2u);
        if (answerFirst) files->handle(answer(request.requestID, FileResult::Entry{entry}));
        chunk(read.streamID, 2, "llo", false);
        EXPECT_FALSE(isReady(download));
        chunk(read.streamID, 5, "", true);
        if (!answerFirst) {
            EXPECT_FALSE(isReady(download)) << "a stream that ends first waits for the answer";
            files->handle(answer(request.requestID, FileResult::Entry{entry}));
        }
        ASSERT_TRUE(isReady(download));
        EXPECT_EQ(download.get(), entry);
        EXPECT_EQ(textOf(sink->data()), "llo");
        EXPECT_EQ(progress, (std::vector<std::uint64_t>{5})) << "progress is the file position";
    }
}

TEST_F(RemoteFilesTest, ADownloadTheMacRefusesThrowsItsErrorAndCancelsTheStream) {
    auto download = files->download("/gone", std::make_shared<DataSink>(1 << 20), 0, nullptr);
    const auto request = wire.requests().back();
    files->handle(answer(request.requestID, FileResult::Failed{notFound}));
    EXPECT_EQ(errorOf(download), notFound);
    const auto controls = wire.controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0], (TransferControl{std::get<FileOperation::Read>(request.operation.value).streamID,
                                            TransferControl::Kind::cancel, std::nullopt}));

    auto odd = files->download("/odd", std::make_shared<DataSink>(1 << 20), 0, nullptr);
    files->handle(answer(wire.requests().back().requestID, FileResult::Ready{0}));
    EXPECT_EQ(errorOf(odd).message(), "The Mac answered with something unexpected.");
}

TEST_F(RemoteFilesTest, CancellingACopyEndsItAtOnceAndTellsTheMac) {
    const FileError cancelled{FileError::Code::cancelled, "Cancelled."};
    {
        std::stop_source stop;
        auto download = files->download("/big", std::make_shared<DataSink>(1 << 20), 0, nullptr, stop.get_token());
        const auto request = wire.requests().back();
        const auto stream = std::get<FileOperation::Read>(request.operation.value).streamID;
        stop.request_stop();
        EXPECT_EQ(errorOf(download), cancelled);
        ASSERT_EQ(wire.controls().size(), 1u);
        EXPECT_EQ(wire.controls()[0].streamID, stream);
        files->handle(answer(request.requestID, FileResult::Entry{entry}));
        chunk(stream, 0, "late", true);
        EXPECT_EQ(wire.controls().size(), 1u) << "a later answer changes nothing";
    }
    {
        std::stop_source stop;
        std::vector<std::uint64_t> progress;
        auto upload = files->upload(std::make_shared<DataSource>(bytesOf("hello")), 5, "/up", std::nullopt, std::nullopt,
                                    false, true, [&](std::uint64_t at) { progress.push_back(at); }, stop.get_token());
        const auto request = wire.requests().back();
        stop.request_stop();
        EXPECT_EQ(errorOf(upload), cancelled);
        const auto controls = wire.controls();
        ASSERT_EQ(controls.size(), 2u);
        EXPECT_EQ(controls[1], (TransferControl{std::get<FileOperation::Write>(request.operation.value).streamID,
                                                TransferControl::Kind::cancel, std::nullopt}));
        files->handle(answer(request.requestID, FileResult::Ready{3}));
        EXPECT_TRUE(progress.empty()) << "nothing is streamed for a cancelled upload";
    }
    {
        std::stop_source stop;
        stop.request_stop();
        const auto before = wire.requests().size();
        auto download = files->download("/x", std::make_shared<DataSink>(1 << 20), 0, nullptr, stop.get_token());
        EXPECT_EQ(errorOf(download), cancelled);
        EXPECT_EQ(wire.requests().size(), before) << "an already cancelled copy asks for nothing";
    }
}

TEST_F(RemoteFilesTest, AHostileReadyNeverSendsPastTheFileOrTwice) {
    std::mutex lock;
    std::vector<std::uint64_t> progress;
    const auto report = [&](std::uint64_t at) {
        std::lock_guard guard(lock);
        progress.push_back(at);
    };
    const auto reported = [&] {
        std::lock_guard guard(lock);
        return progress;
    };
    const auto upload = [&] {
        return files->upload(std::make_shared<DataSource>(bytesOf("0123456789")), 10, "/up", std::nullopt, std::nullopt,
                             false, true, report);
    };
    const auto writeOf = [](const FileRequest& request) { return std::get<FileOperation::Write>(request.operation.value); };

    auto beyond = upload();
    const auto first = wire.requests().back();
    files->handle(answer(first.requestID, FileResult::Ready{std::uint64_t{1} << 40}));
    EXPECT_EQ(errorOf(beyond), FileError(FileError::Code::other, "The Mac asked for the file from beyond its end."));
    EXPECT_TRUE(reported().empty()) << "no progress beyond the file";
    ASSERT_EQ(wire.controls().size(), 1u);
    EXPECT_EQ(wire.controls()[0], (TransferControl{writeOf(first).streamID, TransferControl::Kind::cancel, std::nullopt}));

    auto twice = upload();
    const auto second = wire.requests().back();
    files->handle(answer(second.requestID, FileResult::Ready{0}));
    files->handle(answer(second.requestID, FileResult::Ready{4}));
    ASSERT_TRUE(testing::eventually([&] { return !wire.sent(MessageType::transferChunk).empty() && reported().back() == 10; },
                                    60s));
    files->handle(answer(second.requestID, FileResult::Entry{entry}));
    EXPECT_NO_THROW(twice.get());
    EXPECT_EQ(reported(), (std::vector<std::uint64_t>{0, 10})) << "the second ready is ignored";
}

TEST_F(RemoteFilesTest, ADownloadIntoAClosedInboxFailsWithoutAsking) {
    streams->inbox().close();
    auto download = files->download("/a", std::make_shared<DataSink>(1 << 20), 0, nullptr);
    EXPECT_EQ(errorOf(download), FileError(FileError::Code::disconnected, "The connection to the Mac was lost."));
    EXPECT_TRUE(wire.requests().empty());
}

TEST_F(RemoteFilesTest, TheSpeedLimitPacesBothSides) {
    auto limited = files->setSpeedLimit(1000);
    EXPECT_EQ(streams->outbox().bytesPerSecond(), 1000);
    auto unlimited = files->setSpeedLimit(std::nullopt);
    EXPECT_EQ(streams->outbox().bytesPerSecond(), std::nullopt);
    const auto requests = wire.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].operation, FileOperation(FileOperation::SetSpeedLimit{std::nullopt}));
    files->handle(answer(requests[0].requestID, FileResult::Done{}));
    files->handle(answer(requests[1].requestID, FileResult::Done{}));
    EXPECT_NO_THROW(limited.get());
    EXPECT_NO_THROW(unlimited.get());
}

TEST(RemoteFilesErrorTest, StreamEndsBecomeTheSentencesTheUserSees) {
    const std::vector<std::pair<StreamError, FileError>> table{
        {StreamError::cancelled(), {FileError::Code::cancelled, "Cancelled."}},
        {StreamError::timedOut(), {FileError::Code::other, "The copy stopped: nothing arrived for too long."}},
        {StreamError::tooLarge(), {FileError::Code::other, "The copy stopped: more data than expected."}},
        {StreamError::outOfOrder(), {FileError::Code::other, "The copy stopped: data arrived out of order."}},
        {StreamError::closed(), {FileError::Code::disconnected, "The connection to the Mac was lost."}},
        {StreamError::failed("the disk is full"), {FileError::Code::other, "the disk is full"}},
    };
    for (const auto& [stream, file] : table) EXPECT_EQ(RemoteFiles::fileError(stream), file) << stream.what();
}

} // namespace
} // namespace quillmoor
