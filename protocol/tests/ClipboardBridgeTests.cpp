#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/clipboard/OfferProvider.hpp"
#include "protocol/messages/TransferChunk.hpp"
#include "testing/ClipboardEnd.hpp"
#include "testing/MemoryBoard.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::ClipboardEnd;
using testing::MemoryBoard;
using testing::eventually;

const std::string text(ClipboardTypes::plainText);
const std::string rtf(ClipboardTypes::rtf);
const std::string html(ClipboardTypes::html);
const std::string png(ClipboardTypes::png);

constexpr std::int64_t kibibyte = 1024;
constexpr std::int64_t MiB = 1024 * kibibyte;

Bytes pattern(std::int64_t size, std::uint8_t seed = 1) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

/// A host and a device joined by one connection, each with a bridge over a board in memory. Time is manual.
class ClipboardBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ClipboardEnd::link(host, device); }
    void TearDown() override { ClipboardEnd::unlink(host, device); }

    void settle() {
        for (int round = 0; round < 3; ++round) {
            host.settle();
            device.settle();
        }
    }
    /// A program on the host copies `items`, and the host's bridge polls.
    ClipboardOffer hostCopies(MemoryBoard::Items items) {
        hostBoard->set(std::move(items));
        poll(host);
        auto offers = host.offers();
        return offers.empty() ? ClipboardOffer{} : offers.back();
    }
    void poll(ClipboardEnd& end) {
        runAndWait(&end == &host ? *hostQueue : *deviceQueue, [&] { end.bridge->checkForChanges(); });
        settle();
    }
    /// A program on the device pastes; promised data is fetched while this waits.
    std::future<std::optional<Bytes>> devicePastes(std::int64_t item, const std::string& type) {
        return std::async(std::launch::async, [this, item, type] { return deviceBoard->paste(item, type); });
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemoryBoard> hostBoard = std::make_shared<MemoryBoard>();
    std::shared_ptr<MemoryBoard> deviceBoard = std::make_shared<MemoryBoard>();
    std::shared_ptr<SerialQueue> hostQueue = std::make_shared<SerialQueue>("main");
    std::shared_ptr<SerialQueue> deviceQueue = std::make_shared<SerialQueue>("device main");
    ClipboardEnd host{StreamIDs::Side::host, hostBoard, hostQueue, clock};
    ClipboardEnd device{StreamIDs::Side::client, deviceBoard, deviceQueue, clock};
};

TEST_F(ClipboardBridgeTest, StartOffersTheCurrentClipboardAtOnceAndThePeerHoldsIt) {
    hostBoard->set({{{text, bytesOf("hello")}}});
    host.bridge->start(ClipboardBridge::hostPollInterval);
    settle();
    auto offers = host.offers();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_NE(offers[0].offerID, 0u);
    ASSERT_EQ(offers[0].items.size(), 1u);
    EXPECT_EQ(offers[0].items[0], (ClipboardOffer::Item{{text, 5, bytesOf("hello")}}));
    EXPECT_EQ(deviceBoard->writes(), 1);
    EXPECT_EQ(deviceBoard->paste(0, text), bytesOf("hello"));
    EXPECT_TRUE(device.requests().empty()) << "inline data needs no fetch";
}

TEST_F(ClipboardBridgeTest, PollNoticesAChangeOnTheNextHalfSecondTickOnly) {
    host.bridge->start(ClipboardBridge::hostPollInterval);
    settle();
    EXPECT_TRUE(host.offers().empty()) << "an empty clipboard is not offered";
    hostBoard->set({{{text, bytesOf("a")}}});
    clock->advance(499ms);
    settle();
    EXPECT_TRUE(host.offers().empty());
    clock->advance(1ms);
    settle();
    ASSERT_EQ(host.offers().size(), 1u);
    const int snapshots = hostBoard->snapshots();
    clock->advance(2s);
    settle();
    EXPECT_EQ(host.offers().size(), 1u);
    EXPECT_EQ(hostBoard->snapshots(), snapshots) << "an unchanged count is not even read";
    hostBoard->set({{{text, bytesOf("b")}}});
    clock->advance(500ms);
    settle();
    ASSERT_EQ(host.offers().size(), 2u);
    EXPECT_NE(host.offers()[0].offerID, host.offers()[1].offerID);
}

TEST_F(ClipboardBridgeTest, InlineBudgetIsSpentGreedilyInOfferOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::int64_t>> sizes;
        std::vector<std::vector<bool>> inlined;
    };
    const std::vector<Case> cases{
        {"a later smaller one still fits", {{200 * kibibyte, 100 * kibibyte, 50 * kibibyte}}, {{true, false, true}}},
        {"the budget spans items", {{200 * kibibyte}, {100 * kibibyte}, {56 * kibibyte}}, {{true}, {false}, {true}}},
        {"exactly the budget", {{256 * kibibyte}}, {{true}}},
        {"one byte over", {{256 * kibibyte + 1, 0}}, {{false, true}}},
        {"budget used up to the byte", {{256 * kibibyte - 1, 1, 1}}, {{true, true, false}}},
    };
    const std::vector<std::string> types{text, rtf, html};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBoard::Items items;
        for (const auto& item : c.sizes) {
            auto& entries = items.emplace_back();
            for (std::size_t i = 0; i < item.size(); ++i) entries.push_back({types[i], pattern(item[i])});
        }
        const auto offer = hostCopies(items);
        ASSERT_EQ(offer.items.size(), c.sizes.size());
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            ASSERT_EQ(offer.items[i].size(), c.sizes[i].size());
            for (std::size_t r = 0; r < c.sizes[i].size(); ++r) {
                const auto& representation = offer.items[i][r];
                EXPECT_EQ(representation.type, types[r]);
                EXPECT_EQ(representation.size, c.sizes[i][r]);
                EXPECT_EQ(representation.inlineData.has_value(), c.inlined[i][r]) << i << "/" << r;
                if (representation.inlineData) {
                    EXPECT_EQ(*representation.inlineData, pattern(c.sizes[i][r]));
                }
            }
        }
    }
}

TEST_F(ClipboardBridgeTest, RepresentationsOverTheLimitAreNeverOfferedAndIndexesCountWhatRemains) {
    const Bytes huge = pattern(70 * MiB);
    hostCopies({{{png, huge}}});
    EXPECT_TRUE(host.offers().empty()) << "a 70 MiB image alone makes no offer";

    const auto offer = hostCopies({{{png, huge}}, {{text, bytesOf("x")}, {rtf, huge}}, {{html, std::nullopt, true}}});
    ASSERT_EQ(offer.items.size(), 2u);
    EXPECT_EQ(offer.items[0], (ClipboardOffer::Item{{text, 1, bytesOf("x")}}));
    EXPECT_EQ(offer.items[1], (ClipboardOffer::Item{{html, std::nullopt, std::nullopt}}))
        << "an announced type goes with neither size nor data";
    EXPECT_EQ(deviceBoard->paste(0, text), bytesOf("x"));
}

TEST_F(ClipboardBridgeTest, PromisedDataIsFetchedOverAStreamWhenPasted) {
    const Bytes image = pattern(300 * kibibyte, 9);
    const Bytes page = pattern(20 * kibibyte, 3);
    const auto offer = hostCopies({{{png, image}}, {{html, page, true}}});
    ASSERT_EQ(offer.items.size(), 2u);
    EXPECT_FALSE(offer.items[0][0].inlineData);
    EXPECT_EQ(devicePastes(0, png).get(), image);
    EXPECT_EQ(hostBoard->reads(), 0) << "data kept from the snapshot is served without reading the board";
    EXPECT_EQ(devicePastes(1, html).get(), page);
    EXPECT_EQ(hostBoard->reads(), 1);
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (ClipboardRequest{offer.offerID, 0, png, requests[0].streamID}));
    EXPECT_EQ(requests[0].streamID % 2, 1u) << "the device picks ids from its own half";
    EXPECT_TRUE(device.log().empty());
}

TEST_F(ClipboardBridgeTest, ServingFromTheBoardFailsWithTheReasonAndThePasteGetsNothing) {
    struct Case {
        const char* name;
        Bytes data;
        std::function<void(MemoryBoard&)> meanwhile;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"changed since the offer", bytesOf("<b>"), [](MemoryBoard& b) { b.set({{{text, bytesOf("new")}}}); },
         "the clipboard has changed since"},
        {"gone from the board", bytesOf("<b>"), [](MemoryBoard& b) { b.setReadable(false); },
         "the clipboard could not be read"},
        {"over the limit", pattern(ClipboardTypes::maxRepresentation + 1), [](MemoryBoard&) {},
         "too large to send by clipboard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostBoard->setReadable(true);
        hostCopies({{{html, c.data, true}}});
        c.meanwhile(*hostBoard);
        EXPECT_EQ(devicePastes(0, html).get(), std::nullopt);
        const auto request = device.requests().back();
        EXPECT_EQ(host.controls().back(), (TransferControl{request.streamID, TransferControl::Kind::failed, c.reason}));
        EXPECT_EQ(device.log().back(), "clipboard: could not fetch public.html from the other side: " + c.reason);
    }
    EXPECT_EQ(host.sentCount(MessageType::transferChunk), 0u);
}

TEST_F(ClipboardBridgeTest, RequestsThatNameNoCurrentRepresentationAreRefusedWithoutIndexing) {
    const auto older = hostCopies({{{text, bytesOf("old")}}});
    const auto offer = hostCopies({{{text, bytesOf("new")}}});
    const auto int64Min = std::numeric_limits<std::int64_t>::min();
    const auto int64Max = std::numeric_limits<std::int64_t>::max();
    const std::vector<ClipboardRequest> refused{
        {older.offerID, 0, text, 101}, {offer.offerID, -1, text, 103},      {offer.offerID, 1, text, 105},
        {offer.offerID, int64Max, text, 107}, {offer.offerID, int64Min, text, 109}, {offer.offerID, 0, png, 111},
    };
    for (const auto& request : refused) host.receive(Message(MessageType::clipboardRequest, request.encoded()));
    settle();
    const auto controls = host.controls();
    ASSERT_EQ(controls.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(controls[i], (TransferControl{refused[i].streamID, TransferControl::Kind::failed,
                                                "the clipboard has changed since"}));
    EXPECT_EQ(host.sentCount(MessageType::transferChunk), 0u);

    host.receive(Message(MessageType::clipboardRequest, ClipboardRequest{offer.offerID, 0, text, 113}.encoded()));
    ASSERT_TRUE(eventually([&] { return host.sentCount(MessageType::transferChunk) == 1; }));
}

TEST_F(ClipboardBridgeTest, NeitherSideEchoesWhatItWroteForTheOther) {
    hostCopies({{{text, bytesOf("from host")}}});
    ASSERT_EQ(deviceBoard->writes(), 1);
    poll(device);
    EXPECT_TRUE(device.offers().empty());
    EXPECT_EQ(deviceBoard->snapshots(), 0) << "the bridge's own write is recognised by its change count";

    deviceBoard->set({{{text, bytesOf("from device")}}});
    poll(device);
    ASSERT_EQ(device.offers().size(), 1u);
    EXPECT_EQ(hostBoard->items()[0][0].data, bytesOf("from device"));
    poll(host);
    EXPECT_EQ(host.offers().size(), 1u) << "the host does not offer the device's clipboard back";
}

TEST_F(ClipboardBridgeTest, FetchForAReplacedOfferYieldsNothingWithoutAsking) {
    const auto first = hostCopies({{{png, pattern(300 * kibibyte)}}});
    hostCopies({{{png, pattern(300 * kibibyte, 2)}}});
    std::promise<std::optional<Bytes>> result;
    device.bridge->fetch(first.offerID, 0, png, [&](std::optional<Bytes> data) { result.set_value(std::move(data)); });
    EXPECT_EQ(result.get_future().get(), std::nullopt);
    EXPECT_TRUE(device.requests().empty());
}

TEST_F(ClipboardBridgeTest, AFetchWhoseDataNeverComesEndsAfterTenSeconds) {
    device.dropOutgoing([](const Message& m) { return m.type == MessageType::clipboardRequest; });
    hostCopies({{{png, pattern(300 * kibibyte)}}});
    auto paste = devicePastes(0, png);
    ASSERT_TRUE(eventually([&] { return device.requests().size() == 1; }));
    clock->advance(9s);
    EXPECT_EQ(paste.wait_for(20ms), std::future_status::timeout);
    clock->advance(1s);
    EXPECT_EQ(paste.get(), std::nullopt);
    EXPECT_EQ(device.log(),
              std::vector<std::string>{"clipboard: could not fetch public.png from the other side: nothing arrived for too long"});
}

TEST_F(ClipboardBridgeTest, APasteWaitsAtMostTwoMinutesEvenWhileDataTrickles) {
    device.dropOutgoing([](const Message& m) { return m.type == MessageType::clipboardRequest; });
    hostCopies({{{png, pattern(300 * kibibyte)}}});
    auto paste = devicePastes(0, png);
    ASSERT_TRUE(eventually([&] { return device.requests().size() == 1; }));
    const std::uint32_t id = device.requests()[0].streamID;
    std::uint64_t offset = 0;
    for (auto waited = 0s; waited < OfferProvider::waitLimit; waited += 8s) {
        device.receive(Message(MessageType::transferChunk, TransferChunk{id, offset++, {}, Bytes(1, 0)}.encoded()));
        settle();
        clock->advance(8s);
    }
    EXPECT_EQ(paste.get(), std::nullopt);
    device.receive(Message(MessageType::transferChunk, TransferChunk{id, offset, {TransferChunk::Flags::last}, Bytes(1, 0)}.encoded()));
    settle();
    EXPECT_TRUE(device.log().empty()) << "the stream itself completed; its late data is discarded";
}

TEST_F(ClipboardBridgeTest, AStoppedBridgeNeitherOffersNorAcceptsNorServes) {
    hostCopies({{{png, pattern(300 * kibibyte)}}});
    host.bridge->stop();
    EXPECT_EQ(devicePastes(0, png).get(), std::nullopt);
    EXPECT_EQ(host.controls().back().reason, "the clipboard has changed since");

    hostBoard->set({{{text, bytesOf("after stop")}}});
    poll(host);
    EXPECT_EQ(host.offers().size(), 1u);
    deviceBoard->set({{{text, bytesOf("to a stopped host")}}});
    poll(device);
    ASSERT_EQ(device.offers().size(), 1u);
    EXPECT_EQ(hostBoard->items()[0][0].data, bytesOf("after stop"));
}

TEST_F(ClipboardBridgeTest, AStoppedBridgeFetchesNothingOfEarlierOffers) {
    hostCopies({{{png, pattern(300 * kibibyte)}}});
    device.bridge->stop();
    EXPECT_EQ(devicePastes(0, png).get(), std::nullopt);
    EXPECT_TRUE(device.requests().empty());
}

TEST_F(ClipboardBridgeTest, MessagesThatDoNotDecodeAreDroppedAndEmptyOffersIgnored) {
    EXPECT_TRUE(host.bridge->handle(Message(MessageType::clipboardOffer, bytesOf("{"))));
    EXPECT_TRUE(host.bridge->handle(
        Message(MessageType::clipboardRequest, bytesOf(R"({"offerID":1,"item":"0","type":"x","streamID":3})"))));
    EXPECT_TRUE(host.bridge->handle(
        Message(MessageType::clipboardRequest, bytesOf(R"({"offerID":1,"item":0,"type":"x","streamID":4294967296})"))));
    EXPECT_TRUE(host.bridge->handle(Message(MessageType::clipboardOffer, ClipboardOffer{5, {}}.encoded())));
    EXPECT_FALSE(host.bridge->handle(Message(MessageType::ping, Bytes(8))));
    settle();
    EXPECT_EQ(hostBoard->writes(), 0);
    EXPECT_EQ(host.sentCount(MessageType::transferControl), 0u);
}

} // namespace
} // namespace quillmoor
