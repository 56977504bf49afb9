#include "platform/runtime/Await.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/messages/TransferDefaults.hpp"
#include "protocol/streams/CountingSource.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"
#include "protocol/streams/FileStreamSink.hpp"
#include "protocol/streams/FileStreamSource.hpp"
#include "protocol/streams/TransferSession.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr std::uint64_t KiB = 1024;

/// What a stream layer handed to its transport.
class Wire {
public:
    void operator()(Message message) {
        std::lock_guard guard(lock_);
        messages_.push_back(std::move(message));
    }
    std::vector<TransferChunk> chunks() {
        std::lock_guard guard(lock_);
        std::vector<TransferChunk> out;
        for (auto& m : messages_)
            if (m.type == MessageType::transferChunk) out.push_back(TransferChunk::decode(m.payload));
        return out;
    }
    std::vector<TransferControl> controls() {
        std::lock_guard guard(lock_);
        std::vector<TransferControl> out;
        for (auto& m : messages_)
            if (m.type == MessageType::transferControl) out.push_back(TransferControl::decode(m.payload));
        return out;
    }

private:
    std::mutex lock_;
    std::vector<Message> messages_;
};

/// Collects end results; each stream must end exactly once.
class Ends {
public:
    StreamEndHandler handler(std::uint32_t id) {
        return [this, id](std::optional<StreamError> error) {
            std::lock_guard guard(lock_);
            ++counts_[id];
            results_.insert_or_assign(id, std::move(error));
        };
    }
    bool ended(std::uint32_t id) {
        std::lock_guard guard(lock_);
        return counts_.count(id) > 0;
    }
    int count(std::uint32_t id) {
        std::lock_guard guard(lock_);
        return counts_[id];
    }
    std::optional<StreamError> result(std::uint32_t id) {
        std::lock_guard guard(lock_);
        return results_.at(id);
    }

private:
    std::mutex lock_;
    std::map<std::uint32_t, int> counts_;
    std::map<std::uint32_t, std::optional<StreamError>> results_;
};

class ThrowingSource final : public StreamSource {
public:
    std::optional<std::uint64_t> length() override { return 10; }
    std::size_t read(std::uint64_t, std::span<std::uint8_t>) override { throw std::runtime_error("disk on fire"); }
};

/// Claims more bytes than it then delivers, as a file that shrank while being sent.
class ShrinkingSource final : public StreamSource {
public:
    std::optional<std::uint64_t> length() override { return 100; }
    std::size_t read(std::uint64_t, std::span<std::uint8_t> into) override {
        std::fill_n(into.begin(), 40, std::uint8_t{1});
        return 40;
    }
};

std::filesystem::path tempFile(const std::string& name, std::size_t size) {
    auto path = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
}

TEST(StreamEndpointsTest, DataSourceAndSink) {
    DataSource source(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(source.length(), 10u);
    Bytes into(5, 0xFF);
    EXPECT_EQ(source.read(8, into), 2u);
    EXPECT_EQ(into, (Bytes{8, 9, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(source.read(10, into), 0u);
    EXPECT_EQ(source.read(20, into), 0u);
    EXPECT_EQ(DataSource({}).length(), 0u);

    DataSink sink(10);
    sink.write(Bytes(6, 1));
    sink.write(Bytes(4, 2));
    EXPECT_THROW(sink.write(Bytes(1, 3)), StreamError);
    EXPECT_EQ(sink.data().size(), 10u);
}

TEST(StreamEndpointsTest, FileSinkRoomAndClose) {
    auto path = tempFile("sink", 0);
    FileStreamSink sink(::open(path.c_str(), O_WRONLY | O_CLOEXEC), 5);
    try {
        sink.write(Bytes(6, 1));
        ADD_FAILURE();
    } catch (const StreamError& e) {
        EXPECT_EQ(e, StreamError::tooLarge());
    }
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "nothing of a refused write is written";
    sink.write(Bytes(5, 1));
    EXPECT_EQ(sink.room(), 0u);
    sink.close();
    try {
        sink.write({});
        ADD_FAILURE();
    } catch (const StreamError& e) {
        EXPECT_EQ(e, StreamError::cancelled());
    }
    EXPECT_EQ(std::filesystem::file_size(path), 5u);
    std::filesystem::remove(path);
}

TEST(StreamEndpointsTest, FileSourceAndCounting) {
    auto path = tempFile("source", 100);
    auto file = std::make_shared<FileStreamSource>(path.string());
    EXPECT_EQ(file->length(), 100u);
    std::filesystem::resize_file(path, 50);
    Bytes into(20);
    EXPECT_EQ(file->read(40, into), 10u) << "a file that shrank reads short";
    std::uint64_t reported = 0;
    CountingSource counting(std::make_shared<DataSource>(Bytes(2000, 1)), [&](std::uint64_t at) { reported = at; });
    Bytes hundred(100);
    EXPECT_EQ(counting.read(1000, hundred), 100u);
    EXPECT_EQ(reported, 1100u);
    EXPECT_THROW(FileStreamSource("/nonexistent/file"), std::system_error);
    std::filesystem::remove(path);
}

TEST(StreamErrorTest, Texts) {
    EXPECT_EQ(StreamError::timedOut().description(), "nothing arrived for too long");
    EXPECT_EQ(StreamError::closed().description(), "the connection closed");
    EXPECT_EQ(StreamError::outOfOrder().description(), "data arrived out of order");
    EXPECT_EQ(StreamError::failed("x"), StreamError::failed("x"));
    EXPECT_FALSE(StreamError::failed("x") == StreamError::failed("y"));
}

TEST(StreamIDsTest, HalvesAndWrapAround) {
    StreamIDs host(StreamIDs::Side::host), client(StreamIDs::Side::client);
    EXPECT_EQ((std::vector<std::uint32_t>{host.make(), host.make(), host.make()}), (std::vector<std::uint32_t>{2, 4, 6}));
    EXPECT_EQ((std::vector<std::uint32_t>{client.make(), client.make(), client.make()}),
              (std::vector<std::uint32_t>{1, 3, 5}));
    StreamIDs hostEnd(StreamIDs::Side::host, 4'294'967'294u), clientEnd(StreamIDs::Side::client, 4'294'967'295u);
    EXPECT_EQ(hostEnd.make(), 4'294'967'294u);
    EXPECT_EQ(hostEnd.make(), 2u);
    EXPECT_EQ(clientEnd.make(), 4'294'967'295u);
    EXPECT_EQ(clientEnd.make(), 1u);
}

class OutboxTest : public ::testing::Test {
protected:
    void settle() { runAndWait(const_cast<SerialQueue&>(outbox->queue()), [] {}); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Wire wire;
    std::atomic<std::int64_t> backlog{0};
    std::shared_ptr<StreamOutbox> outbox =
        StreamOutbox::make(std::ref(wire), [this] { return backlog.load(); }, clock);
    Ends ends;
};

TEST_F(OutboxTest, KnownLengthSourceSendsFullChunksThenAShortLastOne) {
    outbox->start(std::make_shared<DataSource>(Bytes(600 * KiB, 5)), 2, 0, ends.handler(2));
    settle();
    auto chunks = wire.chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].offset, 0u);
    EXPECT_EQ(chunks[1].offset, 262'144u);
    EXPECT_EQ(chunks[2].offset, 524'288u);
    EXPECT_EQ(chunks[2].bytes.size(), 88 * KiB);
    EXPECT_FALSE(chunks[1].isLast());
    EXPECT_TRUE(chunks[2].isLast());
    EXPECT_EQ(ends.result(2), std::nullopt);
}

TEST_F(OutboxTest, EmptySourceSendsOneEmptyLastChunkAndResumeStartsAtOffset) {
    outbox->start(std::make_shared<DataSource>(Bytes{}), 2, 0, ends.handler(2));
    outbox->start(std::make_shared<DataSource>(Bytes(300 * KiB, 1)), 4, 290 * KiB, ends.handler(4));
    settle();
    auto chunks = wire.chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].bytes.empty() && chunks[0].isLast());
    EXPECT_EQ(chunks[1].offset, 290 * KiB);
    EXPECT_EQ(chunks[1].bytes.size(), 10 * KiB);
}

TEST_F(OutboxTest, StreamsTakeTurns) {
    backlog = TransferDefaults::maxInFlight; // hold both until they are queued
    outbox->start(std::make_shared<DataSource>(Bytes(3 * 256 * KiB, 1)), 2, 0, ends.handler(2));
    outbox->start(std::make_shared<DataSource>(Bytes(3 * 256 * KiB, 2)), 4, 0, ends.handler(4));
    settle();
    EXPECT_TRUE(wire.chunks().empty()) << "a full backlog holds everything back";
    backlog = TransferDefaults::maxInFlight - 1;
    clock->advance(5ms);
    settle();
    std::vector<std::uint32_t> order;
    for (auto& chunk : wire.chunks()) order.push_back(chunk.streamID);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 2, 4, 2, 4}));
}

// A fast link drains the whole backlog in about 10 ms, so a longer look-again would leave it idle.
TEST_F(OutboxTest, AFullBacklogIsLookedAtAgainWithinAMillisecond) {
    backlog = TransferDefaults::maxInFlight;
    outbox->start(std::make_shared<DataSource>(Bytes(300 * KiB, 1)), 2, 0, ends.handler(2));
    settle();
    backlog = 0;
    clock->advance(999us);
    settle();
    EXPECT_TRUE(wire.chunks().empty()) << "the backlog is polled, not waited on";
    clock->advance(1us);
    settle();
    EXPECT_EQ(wire.chunks().size(), 2u);
}

TEST_F(OutboxTest, PacingSpacesChunksByTheirSize) {
    outbox->setBytesPerSecond(262'157); // one full chunk plus its header per second
    EXPECT_EQ(outbox->bytesPerSecond(), 262'157);
    outbox->start(std::make_shared<DataSource>(Bytes(3 * 256 * KiB, 1)), 2, 0, ends.handler(2));
    settle();
    EXPECT_EQ(wire.chunks().size(), 1u);
    clock->advance(999ms);
    settle();
    EXPECT_EQ(wire.chunks().size(), 1u);
    clock->advance(1ms);
    settle();
    EXPECT_EQ(wire.chunks().size(), 2u);
    outbox->setBytesPerSecond(0);
    EXPECT_EQ(outbox->bytesPerSecond(), 1) << "at least one byte per second";
    outbox->setBytesPerSecond(std::nullopt);
    settle();
    EXPECT_EQ(wire.chunks().size(), 3u) << "no limit sends at once";
}

TEST_F(OutboxTest, FailuresAreToldToTheOtherSide) {
    outbox->start(std::make_shared<ThrowingSource>(), 2, 0, ends.handler(2));
    outbox->start(std::make_shared<ShrinkingSource>(), 4, 0, ends.handler(4));
    settle();
    EXPECT_EQ(ends.result(2), StreamError::failed("disk on fire"));
    EXPECT_EQ(ends.result(4), StreamError::failed("the data changed while it was being sent"));
    auto controls = wire.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].kind, TransferControl::Kind::failed);
    EXPECT_EQ(controls[1].reason, "the data changed while it was being sent");
}

TEST_F(OutboxTest, CancelAndCloseEndStreamsWithoutSending) {
    backlog = TransferDefaults::maxInFlight;
    outbox->start(std::make_shared<DataSource>(Bytes(10, 1)), 2, 0, ends.handler(2));
    outbox->start(std::make_shared<DataSource>(Bytes(10, 1)), 4, 0, ends.handler(4));
    outbox->cancel(2);
    outbox->close();
    outbox->start(std::make_shared<DataSource>(Bytes(10, 1)), 6, 0, ends.handler(6));
    settle();
    EXPECT_EQ(ends.result(2), StreamError::cancelled());
    EXPECT_EQ(ends.result(4), StreamError::closed());
    EXPECT_EQ(ends.result(6), StreamError::closed());
    EXPECT_TRUE(wire.chunks().empty());
    EXPECT_TRUE(wire.controls().empty());
}

class InboxTest : public ::testing::Test {
protected:
    TransferChunk chunk(std::uint32_t id, std::uint64_t offset, std::size_t size, bool last) {
        return {id, offset, {last ? TransferChunk::Flags::last : std::uint8_t{0}}, Bytes(size, 9)};
    }
    /// The chunk as it comes off the wire.
    Bytes wireChunk(std::uint32_t id, std::uint64_t offset, std::size_t size, bool last) {
        return chunk(id, offset, size, last).encoded();
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Wire wire;
    std::shared_ptr<StreamInbox> inbox = StreamInbox::make(std::ref(wire), clock);
    Ends ends;
};

TEST_F(InboxTest, InOrderChunksCompleteTheStream) {
    auto sink = std::make_shared<DataSink>(100);
    inbox->expect(3, sink, 0, 30s, ends.handler(3));
    inbox->receive(wireChunk(3, 0, 40, false));
    inbox->receive(wireChunk(3, 40, 0, false));
    inbox->receive(wireChunk(3, 40, 10, true));
    EXPECT_EQ(sink->data().size(), 50u);
    EXPECT_EQ(ends.result(3), std::nullopt);
    inbox->receive(wireChunk(3, 50, 10, true));
    EXPECT_EQ(ends.count(3), 1);
    EXPECT_TRUE(wire.controls().empty());
}

TEST_F(InboxTest, FailuresAndWhatIsSentBack) {
    struct Case {
        const char* name;
        std::function<void(StreamInbox&, std::uint32_t)> act;
        StreamError expected;
        bool cancelSent;
    };
    const std::vector<Case> cases{
        {"chunk behind the expected offset",
         [&](StreamInbox& in, std::uint32_t id) {
             in.receive(wireChunk(id, 0, 10, false));
             in.receive(wireChunk(id, 5, 5, false));
         },
         StreamError::outOfOrder(), true},
        {"sink too small", [&](StreamInbox& in, std::uint32_t id) { in.receive(wireChunk(id, 0, 200, false)); },
         StreamError::tooLarge(), true},
        {"failed without reason",
         [](StreamInbox& in, std::uint32_t id) { in.receive(TransferControl{id, TransferControl::Kind::failed, {}}); },
         StreamError::failed("the other side could not send it"), false},
        {"failed with reason",
         [](StreamInbox& in, std::uint32_t id) { in.receive(TransferControl{id, TransferControl::Kind::failed, "gone"}); },
         StreamError::failed("gone"), false},
        {"other side cancelled",
         [](StreamInbox& in, std::uint32_t id) { in.receive(TransferControl{id, TransferControl::Kind::cancel, {}}); },
         StreamError::cancelled(), false},
        {"local cancel", [](StreamInbox& in, std::uint32_t id) { in.cancel(id); }, StreamError::cancelled(), true},
    };
    std::uint32_t id = 1;
    for (const auto& c : cases) {
        inbox->expect(id, std::make_shared<DataSink>(100), 0, 30s, ends.handler(id));
        const auto before = wire.controls().size();
        c.act(*inbox, id);
        EXPECT_EQ(ends.result(id), c.expected) << c.name;
        EXPECT_EQ(wire.controls().size() - before, c.cancelSent ? 1u : 0u) << c.name;
        id += 2;
    }
}

TEST_F(InboxTest, ChunksAheadOfAGapWaitUntilItFills) {
    // Three chunks of one stream, as two connections may deliver them.
    const std::vector<std::vector<int>> orders{{2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    std::uint32_t id = 1;
    for (const auto& order : orders) {
        const std::vector<TransferChunk> pieces{{id, 0, {0}, bytesOf("first ")},
                                                {id, 6, {0}, bytesOf("second ")},
                                                {id, 13, {TransferChunk::Flags::last}, bytesOf("third")}};
        auto sink = std::make_shared<DataSink>(100);
        inbox->expect(id, sink, 0, 30s, ends.handler(id));
        for (int index : order) inbox->receive(pieces[static_cast<std::size_t>(index)].encoded());
        ASSERT_TRUE(ends.ended(id)) << ::testing::PrintToString(order);
        EXPECT_EQ(ends.result(id), std::nullopt);
        EXPECT_EQ(textOf(sink->data()), "first second third") << ::testing::PrintToString(order);
        id += 2;
    }
    EXPECT_TRUE(wire.controls().empty());
}

TEST_F(InboxTest, HeldChunksThatCannotFitTheStreamEndIt) {
    struct Case {
        const char* name;
        std::vector<TransferChunk> chunks;
    };
    constexpr std::size_t MiB = 1 << 20;
    const std::vector<Case> cases{
        {"more than 8 MiB held", {chunk(0, 10, 4 * MiB, false), chunk(0, 10 + 4 * MiB, 4 * MiB, false),
                                  chunk(0, 10 + 8 * MiB, 1, false)}},
        {"two chunks at one offset", {chunk(0, 10, 5, false), chunk(0, 10, 5, false)}},
        {"a held chunk overlapping the gap's filling", {chunk(0, 10, 5, false), chunk(0, 0, 12, false)}},
    };
    std::uint32_t id = 1;
    for (auto c : cases) {
        for (auto& piece : c.chunks) piece.streamID = id;
        inbox->expect(id, std::make_shared<DataSink>(64 * MiB), 0, 30s, ends.handler(id));
        const auto before = wire.controls().size();
        for (const auto& piece : c.chunks) inbox->receive(piece.encoded());
        ASSERT_TRUE(ends.ended(id)) << c.name;
        EXPECT_EQ(ends.result(id), StreamError::outOfOrder()) << c.name;
        EXPECT_EQ(wire.controls().size() - before, 1u) << c.name << ": the sender is told to stop";
        id += 2;
    }
    inbox->expect(id, std::make_shared<DataSink>(64 * MiB), 0, 30s, ends.handler(id));
    inbox->receive(wireChunk(id, 10, 8 * MiB, false));
    EXPECT_FALSE(ends.ended(id)) << "exactly 8 MiB may wait";
}

TEST_F(InboxTest, UnknownStreamsAreDroppedSilently) {
    inbox->receive(wireChunk(99, 0, 5, true));
    inbox->receive(TransferControl{99, TransferControl::Kind::cancel, {}});
    inbox->cancel(99);
    EXPECT_TRUE(wire.controls().empty());
}

TEST_F(InboxTest, ReplacingARegistrationEndsTheEarlierOne) {
    Ends first;
    inbox->expect(5, std::make_shared<DataSink>(100), 0, 30s, first.handler(5));
    inbox->expect(5, std::make_shared<DataSink>(100), 0, 30s, ends.handler(5));
    EXPECT_EQ(first.result(5), StreamError::cancelled());
    inbox->receive(wireChunk(5, 0, 5, true));
    EXPECT_EQ(ends.result(5), std::nullopt);
}

TEST_F(InboxTest, CloseEndsEverythingAndLaterStreamsAtOnce) {
    inbox->expect(1, std::make_shared<DataSink>(100), 0, 30s, ends.handler(1));
    inbox->close();
    inbox->expect(3, std::make_shared<DataSink>(100), 0, 30s, ends.handler(3));
    EXPECT_EQ(ends.result(1), StreamError::closed());
    EXPECT_EQ(ends.result(3), StreamError::closed());
    EXPECT_TRUE(wire.controls().empty());
}

TEST_F(InboxTest, SilentStreamTimesOut) {
    inbox->expect(7, std::make_shared<DataSink>(100), 0, 10s, ends.handler(7));
    clock->advance(6s);
    inbox->receive(wireChunk(7, 0, 5, false)); // activity restarts the count
    clock->advance(4s);
    std::this_thread::sleep_for(50ms); // a wrongly fired check would have reached the inbox's queue by now
    EXPECT_FALSE(ends.ended(7));
    clock->advance(6s);
    ASSERT_TRUE(eventually([&] { return ends.ended(7); }));
    EXPECT_EQ(ends.result(7), StreamError::timedOut());
    EXPECT_EQ(wire.controls().size(), 1u);
}

TEST_F(InboxTest, LateCheckAfterSleepRestartsThePeriod) {
    inbox->expect(9, std::make_shared<DataSink>(100), 0, 10s, ends.handler(9));
    clock->skipWallTime(60s); // the machine slept: wall time jumped, the monotonic timer did not
    clock->advance(10s);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ends.ended(9));
    clock->advance(10s);
    ASSERT_TRUE(eventually([&] { return ends.ended(9); }));
    EXPECT_EQ(ends.result(9), StreamError::timedOut());
}

TEST(TransferSessionTest, RoutesTransferMessagesOnly) {
    Wire wire;
    auto clock = std::make_shared<ManualClock>();
    TransferSession session(StreamIDs::Side::host, std::ref(wire), [] { return std::int64_t{0}; }, clock);
    EXPECT_FALSE(session.handle(Message(MessageType::ping, Bytes(8))));
    EXPECT_TRUE(session.handle(Message(MessageType::transferChunk, Bytes(12))));
    EXPECT_TRUE(session.handle(Message(MessageType::transferControl, bytesOf("not json"))));
    EXPECT_EQ(session.ids().make(), 2u);
}

TEST(TransferSessionTest, CancelEndsBothDirectionsFailedOnlyIncoming) {
    Wire wire;
    Ends ends;
    Ends incoming;
    auto clock = std::make_shared<ManualClock>();
    std::atomic<std::int64_t> backlog(TransferDefaults::maxInFlight); // keep outgoing streams waiting
    TransferSession session(StreamIDs::Side::host, std::ref(wire), [&] { return backlog.load(); }, clock);
    session.outbox().start(std::make_shared<DataSource>(Bytes(10, 1)), 8, 0, ends.handler(8));
    session.inbox().expect(8, std::make_shared<DataSink>(10), 0, 30s, incoming.handler(8));
    session.outbox().start(std::make_shared<DataSource>(Bytes(10, 1)), 10, 0, ends.handler(10));
    session.handle(Message(MessageType::transferControl, TransferControl{8, TransferControl::Kind::cancel, {}}.encoded()));
    session.handle(Message(MessageType::transferControl, TransferControl{10, TransferControl::Kind::failed, "x"}.encoded()));
    runAndWait(const_cast<SerialQueue&>(session.outbox().queue()), [] {});
    EXPECT_EQ(ends.result(8), StreamError::cancelled());
    EXPECT_EQ(incoming.result(8), StreamError::cancelled());
    EXPECT_FALSE(ends.ended(10)) << "a failed control leaves the outgoing stream sending";
    session.close();
    runAndWait(const_cast<SerialQueue&>(session.outbox().queue()), [] {});
    EXPECT_EQ(ends.result(10), StreamError::closed());
    session.inbox().expect(12, std::make_shared<DataSink>(10), 0, 30s, incoming.handler(12));
    EXPECT_EQ(incoming.result(12), StreamError::closed());
    EXPECT_TRUE(session.handle(Message(MessageType::transferChunk, TransferChunk{8, 0, {1}, Bytes(3)}.encoded())));
}

} // namespace
} // namespace quillmoor
