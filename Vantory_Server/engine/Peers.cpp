#include "Vantory_Server/engine/Peers.hpp"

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

} // namespace quillmoor
