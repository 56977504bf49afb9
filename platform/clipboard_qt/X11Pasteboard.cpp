#include "platform/clipboard_qt/X11Pasteboard.hpp"

#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/clipboard_qt/ClipboardMimeTypes.hpp"
#include "platform/clipboard_qt/OfferMimeData.hpp"

#include <QClipboard>

#include <algorithm>

namespace quillmoor {

namespace {

QString clipboardText(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

/// Content that must stay on this machine: written by this program, or marked by a password manager.
bool withheld(const QMimeData& mime, const QStringList& formats) {
    if (formats.contains(clipboardText(ClipboardTypes::origin))) return true;
    if (std::any_of(ClipboardTypes::neverShared.begin(), ClipboardTypes::neverShared.end(),
                    [&](std::string_view marker) { return formats.contains(clipboardText(marker)); }))
        return true;
    const QString hint = clipboardText(ClipboardMimeTypes::passwordManagerHint);
    return formats.contains(hint) && mime.data(hint) == QByteArray(ClipboardMimeTypes::concealedHintValue.data(),
                                                                   ClipboardMimeTypes::concealedHintValue.size());
}

bool carries(const QStringList& formats, std::string_view type) {
    const auto mimeTypes = ClipboardMimeTypes::forType(type);
    return std::any_of(mimeTypes.begin(), mimeTypes.end(),
                       [&](std::string_view mimeType) { return formats.contains(clipboardText(mimeType)); });
}

/// The data of one shared type, from the first of its MIME types that yields any.
std::optional<Bytes> readType(const QMimeData& mime, const QStringList& formats, std::string_view type) {
    for (const auto mimeType : ClipboardMimeTypes::forType(type)) {
        if (!formats.contains(clipboardText(mimeType))) continue;
        const QByteArray data = mime.data(clipboardText(mimeType));
        if (!data.isEmpty()) return Bytes(data.begin(), data.end());
    }
    return std::nullopt;
}

bool holdsSharedType(const std::vector<ClipboardRepresentation>& item) {
    return std::any_of(item.begin(), item.end(),
                       [](const auto& representation) { return !ClipboardMimeTypes::forType(representation.type).empty(); });
}

} // namespace

struct X11Pasteboard::Impl {
    QClipboard* clipboard;
    QMetaObject::Connection changed;
    /// X11 keeps no change count: this one counts Qt's change notices of the CLIPBOARD selection.
    std::int64_t count = 0;
};

X11Pasteboard::X11Pasteboard(QClipboard* clipboard) : impl_(std::make_unique<Impl>()) {
    impl_->clipboard = clipboard;
    impl_->changed = QObject::connect(clipboard, &QClipboard::changed, [impl = impl_.get()](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++impl->count;
    });
}

X11Pasteboard::~X11Pasteboard() { QObject::disconnect(impl_->changed); }

std::int64_t X11Pasteboard::changeCount() { return impl_->count; }

std::optional<ClipboardBoard::Snapshot> X11Pasteboard::snapshot() {
    const QMimeData* mime = impl_->clipboard->mimeData(QClipboard::Clipboard);
    if (!mime) return std::nullopt;
    const QStringList formats = mime->formats();
    if (formats.isEmpty() || withheld(*mime, formats)) return std::nullopt;
    std::vector<ClipboardSnapshotItem> item;
    for (const auto type : ClipboardTypes::shared) {
        if (type == ClipboardTypes::tiff && carries(formats, ClipboardTypes::png)) continue;
        if (auto data = readType(*mime, formats, type)) item.push_back({std::string(type), std::move(data)});
    }
    if (item.empty()) return std::nullopt;
    return Snapshot{std::move(item)};
}

std::optional<Bytes> X11Pasteboard::read(std::int64_t item, const std::string& type) {
    // The X11 clipboard holds one item.
    if (item != 0 || ClipboardMimeTypes::forType(type).empty()) return std::nullopt;
    const QMimeData* mime = impl_->clipboard->mimeData(QClipboard::Clipboard);
    if (!mime) return std::nullopt;
    return readType(*mime, mime->formats(), type);
}

std::int64_t X11Pasteboard::write(const std::vector<std::vector<ClipboardRepresentation>>& items,
                                  std::shared_ptr<ClipboardProvider> provider) {
    // The X11 clipboard holds one item: the first that has a form here stands for the offer.
    const auto chosen = std::find_if(items.begin(), items.end(), holdsSharedType);
    auto* mime = chosen == items.end()
                     ? new OfferMimeData()
                     : new OfferMimeData(chosen - items.begin(), *chosen, std::move(provider));
    impl_->clipboard->setMimeData(mime, QClipboard::Clipboard);
    return impl_->count;
}

} // namespace quillmoor
