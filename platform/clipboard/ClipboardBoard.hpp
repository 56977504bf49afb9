#pragma once

#include "platform/clipboard/ClipboardProvider.hpp"
#include "platform/clipboard/ClipboardRepresentation.hpp"
#include "platform/clipboard/ClipboardSnapshotItem.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quillmoor {

/// A local clipboard as the bridge sees it. Every call comes on the bridge's board queue.
class ClipboardBoard {
public:
    using Snapshot = std::vector<std::vector<ClipboardSnapshotItem>>;

    virtual ~ClipboardBoard() = default;

    /// Changes whenever the clipboard's content changes.
    virtual std::int64_t changeCount() = 0;
    /// What may be shared of the current content; nothing when it may not be read or must not be shared.
    virtual std::optional<Snapshot> snapshot() = 0;
    /// One type of one item of the current content; nothing when there is no such item or type.
    virtual std::optional<Bytes> read(std::int64_t item, const std::string& type) = 0;
    /// Replaces the content: inlined data is taken as it is, the rest is promised and asked of `provider` when
    /// wanted. Returns the change count after the write.
    virtual std::int64_t write(const std::vector<std::vector<ClipboardRepresentation>>& items,
                               std::shared_ptr<ClipboardProvider> provider) = 0;
};

} // namespace quillmoor
