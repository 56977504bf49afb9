#include "Vantory_Server/engine/Peers.hpp"

#include "Vantory_Server/engine/ViewerVideoQueue.hpp"

#include <algorithm>

namespace quillmoor {

std::vector<ViewerSnapshot> Peers::snapshots() const {
    std::lock_guard guard(lock_);
    std::vector<ViewerSnapshot> snapshots;
    snapshots.reserve(entries_.size());
    for (const Entry& entry : entries_) snapshots.push_back(entry.snapshot);
    return snapshots;
}

std::size_t Peers::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

void Peers::append(Entry entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
}

std::shared_ptr<MessagePeer> Peers::connection(const Uuid& id) const {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.snapshot.id == id; });
    return found == entries_.end() ? nullptr : found->connection;
}

void Peers::setPlatform(const Uuid& id, const std::string& platform) {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.snapshot.id == id; });
    if (found != entries_.end()) found->snapshot.platform = platform;
}

bool Peers::remove(const std::shared_ptr<MessagePeer>& connection) {
    std::lock_guard guard(lock_);
    return std::erase_if(entries_, [&](const Entry& entry) { return entry.connection == connection; }) > 0;
}

std::vector<std::shared_ptr<MessagePeer>> Peers::takeAllConnections() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<MessagePeer>> connections;
    connections.reserve(entries_.size());
    for (Entry& entry : entries_) connections.push_back(std::move(entry.connection));
    entries_.clear();
    return connections;
}

std::vector<std::shared_ptr<MessagePeer>> Peers::connections() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<MessagePeer>> connections;
    connections.reserve(entries_.size());
    for (const Entry& entry : entries_) connections.push_back(entry.connection);
    return connections;
}

void Peers::setCapabilities(std::vector<VideoProfile> profiles, const std::shared_ptr<MessagePeer>& connection) {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.connection == connection; });
    if (found != entries_.end()) found->capabilities = std::move(profiles);
}

std::vector<std::vector<VideoProfile>> Peers::capabilityLists() const {
    std::lock_guard guard(lock_);
    std::vector<std::vector<VideoProfile>> lists;
    for (const Entry& entry : entries_)
        if (entry.capabilities) lists.push_back(*entry.capabilities);
    return lists;
}

std::vector<std::shared_ptr<ViewerVideoQueue>> Peers::setFormat(VideoFormat format) {
    {
        std::lock_guard guard(lock_);
        format_ = std::move(format);
    }
    return videoQueues();
}

std::optional<VideoFormat> Peers::decodableFormat(const std::shared_ptr<MessagePeer>& connection) const {
    std::lock_guard guard(lock_);
    if (!format_) return std::nullopt;
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.connection == connection; });
    if (found == entries_.end() || !found->capabilities) return std::nullopt;
    const VideoProfile::Key key{format_->codec, format_->chroma};
    const bool decodable = std::any_of(found->capabilities->begin(), found->capabilities->end(),
                                       [&](const VideoProfile& profile) { return profile.key() == key; });
    return decodable ? format_ : std::nullopt;
}

std::shared_ptr<ViewerVideoQueue> Peers::videoQueue(const std::shared_ptr<MessagePeer>& connection) const {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.connection == connection; });
    return found == entries_.end() ? nullptr : found->video;
}

std::vector<std::shared_ptr<ViewerVideoQueue>> Peers::videoQueues() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<ViewerVideoQueue>> queues;
    for (const Entry& entry : entries_)
        if (entry.video) queues.push_back(entry.video);
    return queues;
}

std::size_t Peers::broadcast(const Message& message) const {
    const auto targets = connections();
    for (const auto& connection : targets) connection->send(message);
    return targets.size();
}

std::size_t Peers::broadcastVideo(const std::shared_ptr<const Message>& message) const {
    const auto targets = videoQueues();
    for (const auto& queue : targets) queue->send(message);
    return targets.size();
}

std::int64_t Peers::maxPendingVideoBytes() const {
    std::int64_t most = 0;
    for (const auto& queue : videoQueues()) most = std::max(most, queue->backlog());
    return most;
}

} // namespace quillmoor
