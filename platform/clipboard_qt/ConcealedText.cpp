#include "platform/clipboard_qt/ConcealedText.hpp"

#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/clipboard_qt/ClipboardMimeTypes.hpp"

#include <QClipboard>
#include <QMimeData>

namespace quillmoor {

namespace {

QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

QMimeData* ConcealedText::mimeData(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    // The first marker is the one desktop clipboard tools honour; the second is the one the shared clipboard's
    // convention names, which some tools read too.
    mime->setData(latin1(ClipboardMimeTypes::passwordManagerHint), bytes(ClipboardMimeTypes::concealedHintValue));
    mime->setData(latin1(ClipboardTypes::concealed), QByteArray("1"));
    return mime;
}

void ConcealedText::copy(QClipboard& clipboard, const QString& text) {
    clipboard.clear(QClipboard::Clipboard);
    clipboard.setMimeData(mimeData(text), QClipboard::Clipboard);
}

} // namespace quillmoor
