#pragma once

#include <QString>

class QClipboard;
class QMimeData;

namespace quillmoor {

/// A secret put on the clipboard for the user to paste (a token, a command that carries one). It carries the
/// markers that password managers set, so that clipboard sharing, clipboard history tools and this program's
/// own reader leave it on this machine.
struct ConcealedText {
    /// `text` as plain text with both concealment markers.
    static QMimeData* mimeData(const QString& text);
    /// Replaces what `clipboard` holds with `text`, concealed.
    static void copy(QClipboard& clipboard, const QString& text);
};

} // namespace quillmoor
