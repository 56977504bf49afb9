#pragma once

#include "platform/clipboard/ClipboardBoard.hpp"

#include <memory>

class QClipboard;

namespace quillmoor {

/// The X11 CLIPBOARD selection as the bridge's board, through Qt. It offers only the shared types, nothing
/// concealed by a password manager and nothing this program wrote itself; what it writes for the other side
/// carries the origin marker, and data that did not come inline is fetched when a program pastes it.
/// Made, used and destroyed on the main thread (the bridge's board queue on the host).
class X11Pasteboard final : public ClipboardBoard {
public:
    /// Works on `clipboard` (the application's), which must outlive it.
    explicit X11Pasteboard(QClipboard* clipboard);
    ~X11Pasteboard() override;
    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    /// Nothing on X11 asks the user before a program reads the clipboard.
    bool readingNeedsPermission() const { return false; }

    std::int64_t changeCount() override;
    std::optional<Snapshot> snapshot() override;
    std::optional<Bytes> read(std::int64_t item, const std::string& type) override;
    std::int64_t write(const std::vector<std::vector<ClipboardRepresentation>>& items,
                       std::shared_ptr<ClipboardProvider> provider) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillmoor
