#include "Vantory_Server/engine/HostEngine.hpp"

#include "platform/clipboard/ClipboardBoard.hpp"

namespace quillmoor {
namespace {

constexpr auto fileAnswerTimeout = std::chrono::seconds(8);

} // namespace

void HostEngine::setUpSharing(const FeatureSet& features, const std::shared_ptr<MessagePeer>& connection,
                              const Uuid& id, const std::string& name) {
    if (features.empty()) return;
    std::weak_ptr<MessagePeer> weakConnection = connection;
    auto sendOn = [weakConnection](Message message) {
        if (auto connection = weakConnection.lock()) connection->send(message);
    };
    // Chunks travel on control until the device opens its transfer connection (and a stream begun there stays
    // there), so both channels' waiting bytes hold the next chunk back.
    auto backlog = [weakConnection]() -> std::int64_t {
        auto connection = weakConnection.lock();
        return connection ? connection->pendingBytes(Channel::transfer) + connection->pendingBytes(Channel::control)
                          : 0;
    };
    std::weak_ptr<HostEngine> weak = weak_from_this();
    auto logLine = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->log(text);
    };
    Sharing sharing{std::make_shared<TransferSession>(StreamIDs::Side::host, sendOn, backlog, environment_.clock),
                    nullptr, nullptr};
    if (features.count(Feature::clipboard) && environment_.clipboard)
        sharing.clipboard = ClipboardBridge::make(environment_.clipboard, environment_.main, sharing.streams, sendOn,
                                                  logLine, environment_.clock);
    if (features.count(Feature::files))
        sharing.files = FileService::make(sharing.streams, sendOn, logLine, environment_.homeFolder.string(),
                                          {.answerTimeout = fileAnswerTimeout, .clock = environment_.clock});
    {
        // The first set-up of a session stays; a later one started nothing and is let go.
        std::lock_guard guard(sharingLock_);
        if (!sharing_.try_emplace(id, sharing).second) return;
    }
    if (sharing.clipboard) log("sharing the clipboard with " + name);
    if (sharing.files) log(name + " can browse this Mac's files");
    if (sharing.clipboard) sharing.clipboard->start(ClipboardBridge::hostPollInterval);
}

void HostEngine::routeSharingMessage(const Message& message, const Uuid& id) {
    std::optional<Sharing> sharing;
    {
        std::lock_guard guard(sharingLock_);
        if (auto found = sharing_.find(id); found != sharing_.end()) sharing = found->second;
    }
    if (!sharing || sharing->streams->handle(message)) return;
    if (sharing->clipboard && sharing->clipboard->handle(message)) return;
    if (sharing->files) sharing->files->handle(message);
}

// Open transfers end as closed.
void HostEngine::endSharing(const Uuid& id) {
    std::optional<Sharing> ended;
    {
        std::lock_guard guard(sharingLock_);
        auto found = sharing_.find(id);
        if (found == sharing_.end()) return;
        ended = std::move(found->second);
        sharing_.erase(found);
    }
    if (ended->clipboard) ended->clipboard->stop();
    ended->streams->outbox().close();
    ended->streams->inbox().close();
}

} // namespace quillmoor
