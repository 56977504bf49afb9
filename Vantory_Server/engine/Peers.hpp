#pragma once

#include "Vantory_Server/engine/ViewerSnapshot.hpp"
#include "protocol/messages/VideoFormat.hpp"
#include "protocol/transport/MessagePeer.hpp"
#include "protocol/video/VideoProfile.hpp"
#include "protocol/wire/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor {

class ViewerVideoQueue;

/// The devices of one purpose, in order of arrival. Every operation holds the lock for its whole duration
/// and calls nothing outside, so callers send, cancel and report outside it.
class Peers {
public:
    struct Entry {
        std::shared_ptr<MessagePeer> connection;
        ViewerSnapshot snapshot;
        /// The profiles the device's hello listed; none until then.
        std::optional<std::vector<VideoProfile>> capabilities;
        /// What waits for a viewer's video channel; none for other devices.
        std::shared_ptr<ViewerVideoQueue> video;
    };

    std::vector<ViewerSnapshot> snapshots() const;
    std::size_t count() const;
    void append(Entry entry);
    /// The connection of the first entry whose snapshot has `id`.
    std::shared_ptr<MessagePeer> connection(const Uuid& id) const;
    /// Sets the platform of the first entry whose snapshot has `id`; nothing when there is none.
    void setPlatform(const Uuid& id, const std::string& platform);
    std::vector<std::shared_ptr<MessagePeer>> connections() const;
    /// Removes every entry of that very connection; true when one was removed.
    bool remove(const std::shared_ptr<MessagePeer>& connection);
    /// Every entry's connection, in order; the list is empty afterwards.
    std::vector<std::shared_ptr<MessagePeer>> takeAllConnections();

    // The viewers' video.
    /// Sets the hello's profiles of the first entry of that very connection; nothing when there is none.
    void setCapabilities(std::vector<VideoProfile> profiles, const std::shared_ptr<MessagePeer>& connection);
    /// The profiles of every entry that has said hello, in entry order.
    std::vector<std::vector<VideoProfile>> capabilityLists() const;
    /// Keeps the stream's format for later viewers; returns every viewer's video queue, to send it to.
    std::vector<std::shared_ptr<ViewerVideoQueue>> setFormat(VideoFormat format);
    /// The known format when that connection's hello listed a profile of its codec and chroma.
    std::optional<VideoFormat> decodableFormat(const std::shared_ptr<MessagePeer>& connection) const;
    /// The video queue of the first entry of that very connection; none when there is none.
    std::shared_ptr<ViewerVideoQueue> videoQueue(const std::shared_ptr<MessagePeer>& connection) const;
    /// Sends to every connection (outside the lock); returns how many it was handed to.
    std::size_t broadcast(const Message& message) const;
    /// Queues a video message for every viewer (outside the lock); returns how many it was handed to.
    std::size_t broadcastVideo(const std::shared_ptr<const Message>& message) const;
    /// The most bytes any viewer has waiting for its video channel, queued or on its connection; 0 without any.
    std::int64_t maxPendingVideoBytes() const;

private:
    std::vector<std::shared_ptr<ViewerVideoQueue>> videoQueues() const;

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::optional<VideoFormat> format_;
};

} // namespace quillmoor
