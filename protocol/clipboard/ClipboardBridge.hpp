#pragma once

#include "platform/clipboard/ClipboardBoard.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/clipboard/ClipboardRefusal.hpp"
#include "protocol/messages/ClipboardOffer.hpp"
#include "protocol/messages/ClipboardRequest.hpp"
#include "protocol/streams/TransferSession.hpp"
#include "protocol/wire/Message.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class Executor;

/// Keeps the clipboards of the two ends of one connection in step: offers each local change to the other side
/// (small data inline, the rest on request), serves the other side's requests as streams, and puts the other
/// side's offers on the local board with their data fetched only when someone pastes.
class ClipboardBridge : public std::enable_shared_from_this<ClipboardBridge> {
public:
    using Send = std::function<void(Message)>;
    using Log = std::function<void(const std::string&)>;
    using Completion = ClipboardProvider::Completion;

    /// How often the host polls its clipboard.
    static constexpr Clock::Duration hostPollInterval = std::chrono::milliseconds(500);
    /// How long a fetch may stay silent before it is given up.
    static constexpr Clock::Duration fetchIdleTimeout = std::chrono::seconds(10);

    /// Starts nothing; `boardQueue` is where every board call runs (the host passes the main thread).
    static std::shared_ptr<ClipboardBridge> make(std::shared_ptr<ClipboardBoard> board,
                                                 std::shared_ptr<Executor> boardQueue,
                                                 std::shared_ptr<TransferSession> streams, Send send, Log log,
                                                 std::shared_ptr<Clock> clock = Clock::system());

    /// Polls the board now and then every `pollInterval`, so the current clipboard is offered at once.
    void start(Clock::Duration pollInterval);
    /// One poll; runs on the board queue.
    void checkForChanges();
    /// For good: no more offers made or accepted, requests refused, earlier promises yield nothing.
    void stop();
    /// Takes `clipboardOffer` and `clipboardRequest` (dropping ones that do not decode) and returns true.
    bool handle(const Message& message);

    /// Fetches one type of one item of the accepted offer `offerID` over a stream; `completion` gets nothing
    /// when that offer is no longer the current one or the stream fails.
    void fetch(std::uint64_t offerID, std::int64_t item, const std::string& type, Completion completion);

    const std::shared_ptr<Clock>& clock() const { return clock_; }

private:
    /// The last offer made: the snapshot it came from, only the representations that went into it.
    struct Offered {
        std::uint64_t id;
        ClipboardBoard::Snapshot items;
        std::int64_t changeCount;
    };

    ClipboardBridge(std::shared_ptr<ClipboardBoard> board, std::shared_ptr<Executor> boardQueue,
                    std::shared_ptr<TransferSession> streams, Send send, Log log, std::shared_ptr<Clock> clock);

    void tick(TimerHandle timer, Clock::Duration interval);
    void makeOffer(const ClipboardBoard::Snapshot& snapshot, std::int64_t changeCount);
    void serve(const ClipboardRequest& request);
    void serveFromBoard(const ClipboardRequest& request, std::int64_t changeCount);
    void refuse(std::uint32_t streamID, ClipboardRefusal refusal);
    void startStream(std::uint32_t streamID, Bytes data);
    void accept(ClipboardOffer offer);
    void writeOffer(const ClipboardOffer& offer, std::shared_ptr<ClipboardProvider> provider);

    std::shared_ptr<ClipboardBoard> board_;
    std::shared_ptr<Executor> boardQueue_;
    std::shared_ptr<TransferSession> streams_;
    Send send_;
    Log log_;
    std::shared_ptr<Clock> clock_;

    std::mutex lock_;
    std::optional<std::int64_t> lastSeen_;
    std::optional<std::int64_t> lastWritten_;
    std::shared_ptr<const Offered> offered_;
    std::optional<std::uint64_t> remoteOfferID_;
    TimerHandle timer_;
    bool stopped_ = false;
};

} // namespace quillmoor
