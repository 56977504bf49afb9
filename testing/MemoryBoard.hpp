#pragma once

#include "platform/clipboard/ClipboardBoard.hpp"

#include <mutex>

namespace quillmoor::testing {

/// A clipboard held in memory. A local program copies with `set` and pastes with `paste`; the bridge reads and
/// writes it through the board interface.
class MemoryBoard final : public ClipboardBoard {
public:
    struct Entry {
        std::string type;
        /// Absent for data promised by a write.
        std::optional<Bytes> data;
        /// Reported by `snapshot` without its data, which the bridge then reads when asked for it.
        bool announced = false;
    };
    using Items = std::vector<std::vector<Entry>>;

    void set(Items items) {
        std::lock_guard guard(lock_);
        ++count_;
        items_ = std::move(items);
        provider_.reset();
    }
    /// Whether the content may be shared at all (a board says no for concealed content).
    void setShareable(bool shareable) {
        std::lock_guard guard(lock_);
        shareable_ = shareable;
    }
    /// Whether `read` finds anything (content that went away while still announced).
    void setReadable(bool readable) {
        std::lock_guard guard(lock_);
        readable_ = readable;
    }

    std::int64_t changeCount() override {
        std::lock_guard guard(lock_);
        return count_;
    }

    std::optional<Snapshot> snapshot() override {
        std::lock_guard guard(lock_);
        ++snapshots_;
        if (!shareable_ || items_.empty()) return std::nullopt;
        Snapshot snapshot;
        for (const auto& item : items_) {
            auto& out = snapshot.emplace_back();
            for (const auto& entry : item)
                out.push_back({entry.type, entry.announced ? std::nullopt : entry.data});
        }
        return snapshot;
    }

    std::optional<Bytes> read(std::int64_t item, const std::string& type) override {
        std::lock_guard guard(lock_);
        ++reads_;
        if (!readable_ || item < 0 || item >= static_cast<std::int64_t>(items_.size())) return std::nullopt;
        for (const auto& entry : items_[static_cast<std::size_t>(item)])
            if (entry.type == type) return entry.data;
        return std::nullopt;
    }

    std::int64_t write(const std::vector<std::vector<ClipboardRepresentation>>& items,
                       std::shared_ptr<ClipboardProvider> provider) override {
        std::lock_guard guard(lock_);
        Items written;
        for (const auto& item : items) {
            auto& out = written.emplace_back();
            for (const auto& representation : item) out.push_back({representation.type, representation.inlineData});
        }
        items_ = std::move(written);
        provider_ = std::move(provider);
        ++writes_;
        return ++count_;
    }

    /// What a program pasting one type of one item gets: the data written, else the promised data fetched
    /// through the write's provider (waiting for it).
    std::optional<Bytes> paste(std::int64_t item, const std::string& type) {
        std::shared_ptr<ClipboardProvider> provider;
        {
            std::lock_guard guard(lock_);
            if (item < 0 || item >= static_cast<std::int64_t>(items_.size())) return std::nullopt;
            for (const auto& entry : items_[static_cast<std::size_t>(item)])
                if (entry.type == type && entry.data) return entry.data;
            provider = provider_;
        }
        return provider ? provider->data(item, type) : std::nullopt;
    }

    Items items() {
        std::lock_guard guard(lock_);
        return items_;
    }
    int writes() {
        std::lock_guard guard(lock_);
        return writes_;
    }
    int snapshots() {
        std::lock_guard guard(lock_);
        return snapshots_;
    }
    int reads() {
        std::lock_guard guard(lock_);
        return reads_;
    }

private:
    std::mutex lock_;
    std::int64_t count_ = 0;
    Items items_;
    std::shared_ptr<ClipboardProvider> provider_;
    bool shareable_ = true;
    bool readable_ = true;
    int writes_ = 0;
    int snapshots_ = 0;
    int reads_ = 0;
};

} // namespace quillmoor::testing
