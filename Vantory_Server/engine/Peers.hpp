#pragma once

#include "Vantory_Server/engine/ViewerSnapshot.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/video/VideoProfile.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor {

/// The devices of one purpose, in order of arrival. Every operation holds the lock for its whole duration
/// and calls nothing outside, so callers send, cancel and report outside it.
class Peers {
public:
    struct Entry {
        std::shared_ptr<MessagePeer> connection;
        ViewerSnapshot snapshot;
        /// The profiles the device's hello listed; none until then.
        std::optional<std::vector<VideoProfile>> capabilities;
    };

    std::vector<ViewerSnapshot> snapshots() const;
    std::size_t count() const;
    void append(Entry entry);
    /// The connection of the first entry whose snapshot has `id`.
    std::shared_ptr<MessagePeer> connection(const Uuid& id) const;
    /// Sets the platform of the first entry whose snapshot has `id`; nothing when there is none.
    void setPlatform(const Uuid& id, const std::string& platform);
    /// Removes every entry of that very connection; true when one was removed.
    bool remove(const std::shared_ptr<MessagePeer>& connection);
    /// Every entry's connection, in order; the list is empty afterwards.
    std::vector<std::shared_ptr<MessagePeer>> takeAllConnections();

private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

} // namespace quillmoor
