#include "protocol/clipboard/ClipboardBridge.hpp"

#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/runtime/Executor.hpp"
#include "protocol/clipboard/OfferProvider.hpp"
#include "protocol/messages/TransferControl.hpp"
#include "protocol/streams/DataSink.hpp"
#include "protocol/streams/DataSource.hpp"

#include <algorithm>
#include <cstring>

namespace quillmoor {

namespace {

std::uint64_t makeOfferID() {
    std::uint64_t id = 0;
    while (id == 0) {
        std::uint8_t bytes[sizeof id];
        SecureRandom::fill(bytes);
        std::memcpy(&id, bytes, sizeof id);
    }
    return id;
}

template <class Decoded>
std::optional<Decoded> decodePayload(const Message& message) {
    try {
        return Decoded::decode(message.payload);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

std::shared_ptr<ClipboardBridge> ClipboardBridge::make(std::shared_ptr<ClipboardBoard> board,
                                                       std::shared_ptr<Executor> boardQueue,
                                                       std::shared_ptr<TransferSession> streams, Send send, Log log,
                                                       std::shared_ptr<Clock> clock) {
    return std::shared_ptr<ClipboardBridge>(new ClipboardBridge(std::move(board), std::move(boardQueue),
                                                                std::move(streams), std::move(send), std::move(log),
                                                                std::move(clock)));
}

ClipboardBridge::ClipboardBridge(std::shared_ptr<ClipboardBoard> board, std::shared_ptr<Executor> boardQueue,
                                 std::shared_ptr<TransferSession> streams, Send send, Log log,
                                 std::shared_ptr<Clock> clock)
    : board_(std::move(board)), boardQueue_(std::move(boardQueue)), streams_(std::move(streams)),
      send_(std::move(send)), log_(std::move(log)), clock_(std::move(clock)) {}

void ClipboardBridge::start(Clock::Duration pollInterval) {
    const TimerHandle timer = TimerHandle::make();
    TimerHandle earlier;
    {
        std::lock_guard guard(lock_);
        earlier = std::exchange(timer_, timer);
    }
    // A second start replaces the poll rather than running two side by side.
    earlier.cancel();
    tick(timer, pollInterval);
}

void ClipboardBridge::tick(TimerHandle timer, Clock::Duration interval) {
    if (timer.isCancelled()) return;
    const std::weak_ptr<ClipboardBridge> weak = weak_from_this();
    // The next tick is due an interval after this one began, however long the poll takes.
    clock_->schedule(interval, [weak, timer, interval] {
        if (auto self = weak.lock()) self->tick(timer, interval);
    });
    boardQueue_->post([weak, timer] {
        if (timer.isCancelled()) return;
        if (auto self = weak.lock()) self->checkForChanges();
    });
}

void ClipboardBridge::checkForChanges() {
    const std::int64_t count = board_->changeCount();
    bool skipped = false;
    std::optional<std::int64_t> written;
    {
        std::lock_guard guard(lock_);
        skipped = stopped_ || lastSeen_ == count;
        lastSeen_ = count;
        written = lastWritten_;
    }
    // The board still holds the bridge's own write: offering it would echo the other side's clipboard back.
    if (skipped || written == count) return;
    if (auto snapshot = board_->snapshot()) makeOffer(*snapshot, count);
}

void ClipboardBridge::stop() {
    TimerHandle timer;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        timer = std::exchange(timer_, TimerHandle());
        offered_.reset();
        remoteOfferID_.reset();
    }
    timer.cancel();
}

bool ClipboardBridge::handle(const Message& message) {
    switch (message.type) {
    case MessageType::clipboardRequest:
        if (auto request = decodePayload<ClipboardRequest>(message)) serve(*request);
        return true;
    case MessageType::clipboardOffer:
        if (auto offer = decodePayload<ClipboardOffer>(message)) accept(std::move(*offer));
        return true;
    default:
        return false;
    }
}

void ClipboardBridge::makeOffer(const ClipboardBoard::Snapshot& snapshot, std::int64_t changeCount) {
    std::int64_t budget = ClipboardTypes::inlineBudget;
    ClipboardOffer offer;
    ClipboardBoard::Snapshot kept;
    for (const auto& item : snapshot) {
        ClipboardOffer::Item representations;
        std::vector<ClipboardSnapshotItem> keptItem;
        for (const auto& entry : item) {
            if (!entry.data) {
                representations.push_back({entry.type, std::nullopt, std::nullopt});
                keptItem.push_back(entry);
                continue;
            }
            const auto length = static_cast<std::int64_t>(entry.data->size());
            if (length > ClipboardTypes::maxRepresentation) continue;
            ClipboardRepresentation representation{entry.type, length, std::nullopt};
            // Greedy: a representation too big for what is left goes without, a later smaller one may fit.
            if (budget >= length) {
                representation.inlineData = *entry.data;
                budget -= length;
            }
            representations.push_back(std::move(representation));
            keptItem.push_back(entry);
        }
        // Items left empty are dropped, so that request indexes count the offer's own items.
        if (representations.empty()) continue;
        offer.items.push_back(std::move(representations));
        kept.push_back(std::move(keptItem));
    }
    if (offer.items.empty()) return;

    Bytes payload;
    try {
        offer.offerID = makeOfferID();
        payload = offer.encoded();
    } catch (const std::exception&) {
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        offered_ = std::make_shared<const Offered>(Offered{offer.offerID, std::move(kept), changeCount});
    }
    send_(Message(MessageType::clipboardOffer, std::move(payload)));
}

void ClipboardBridge::serve(const ClipboardRequest& request) {
    std::shared_ptr<const Offered> offered;
    {
        std::lock_guard guard(lock_);
        offered = offered_;
    }
    // The index comes from the other side: it is checked against the offer before it picks anything.
    if (!offered || offered->id != request.offerID || request.item < 0 ||
        request.item >= static_cast<std::int64_t>(offered->items.size()))
        return refuse(request.streamID, ClipboardRefusal::changed);
    const auto& item = offered->items[static_cast<std::size_t>(request.item)];
    const auto found = std::find_if(item.begin(), item.end(), [&](const auto& entry) { return entry.type == request.type; });
    if (found == item.end()) return refuse(request.streamID, ClipboardRefusal::changed);
    if (found->data) return startStream(request.streamID, *found->data);

    boardQueue_->post([weak = weak_from_this(), request, changeCount = offered->changeCount] {
        if (auto self = weak.lock()) self->serveFromBoard(request, changeCount);
    });
}

void ClipboardBridge::serveFromBoard(const ClipboardRequest& request, std::int64_t changeCount) {
    if (board_->changeCount() != changeCount) return refuse(request.streamID, ClipboardRefusal::changed);
    auto data = board_->read(request.item, request.type);
    if (!data) return refuse(request.streamID, ClipboardRefusal::unreadable);
    if (static_cast<std::int64_t>(data->size()) > ClipboardTypes::maxRepresentation)
        return refuse(request.streamID, ClipboardRefusal::tooLarge);
    startStream(request.streamID, std::move(*data));
}

void ClipboardBridge::refuse(std::uint32_t streamID, ClipboardRefusal refusal) {
    const TransferControl control{streamID, TransferControl::Kind::failed, std::string(description(refusal))};
    send_(Message(MessageType::transferControl, control.encoded()));
}

void ClipboardBridge::startStream(std::uint32_t streamID, Bytes data) {
    streams_->outbox().start(std::make_shared<DataSource>(std::move(data)), streamID, 0, {});
}

void ClipboardBridge::accept(ClipboardOffer offer) {
    if (offer.items.empty()) return;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        remoteOfferID_ = offer.offerID;
    }
    auto provider = std::make_shared<OfferProvider>(weak_from_this(), offer.offerID);
    boardQueue_->post([weak = weak_from_this(), offer = std::move(offer), provider = std::move(provider)] {
        if (auto self = weak.lock()) self->writeOffer(offer, provider);
    });
}

void ClipboardBridge::writeOffer(const ClipboardOffer& offer, std::shared_ptr<ClipboardProvider> provider) {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
    }
    const std::int64_t count = board_->write(offer.items, std::move(provider));
    std::lock_guard guard(lock_);
    // Both, so the next poll neither offers the bridge's own write back nor takes it for a change.
    lastWritten_ = count;
    lastSeen_ = count;
}

void ClipboardBridge::fetch(std::uint64_t offerID, std::int64_t item, const std::string& type, Completion completion) {
    {
        std::unique_lock guard(lock_);
        if (stopped_ || remoteOfferID_ != offerID) {
            guard.unlock();
            completion(std::nullopt);
            return;
        }
    }
    const std::uint32_t id = streams_->ids().make();
    auto sink = std::make_shared<DataSink>(ClipboardTypes::maxRepresentation);
    streams_->inbox().expect(id, sink, 0, fetchIdleTimeout,
                             [sink, type, log = log_, completion = std::move(completion)](std::optional<StreamError> error) {
                                 if (!error) return completion(sink->data());
                                 if (log)
                                     log("clipboard: could not fetch " + type +
                                         " from the other side: " + error->description());
                                 completion(std::nullopt);
                             });
    Bytes payload;
    try {
        payload = ClipboardRequest{offerID, item, type, id}.encoded();
    } catch (const std::exception&) {
        streams_->inbox().cancel(id);
        return;
    }
    send_(Message(MessageType::clipboardRequest, std::move(payload)));
}

} // namespace quillmoor
