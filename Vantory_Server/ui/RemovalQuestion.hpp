#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace quillmoor {

/// The question asked before something is removed for good: a warning titled `title` with `message` under it,
/// a destructive "Remove" and "Cancel", which is the default. It opens over `parent`'s window without
/// blocking, and deletes itself once answered.
struct RemovalQuestion {
    /// Calls `answered` with whether "Remove" was chosen, once, when the question closes.
    static QMessageBox* open(QWidget* parent, const QString& title, const QString& message,
                             std::function<void(bool removed)> answered);
};

} // namespace quillmoor
