#pragma once

#include <QObject>

namespace quillmoor {

/// The notification "com.veltar.quillmoor-server.reopen" between the copies of this program of one user: a
/// signal on the user's session bus. A second launch posts it before it exits; every copy that kept running
/// observes it and brings its main window forward.
class ReopenChannel : public QObject {
    Q_OBJECT

public:
    static constexpr const char* notificationName = "com.veltar.quillmoor-server.reopen";

    explicit ReopenChannel(QObject* parent = nullptr);

    /// Posts the notification with no arguments and returns once the bus has it, so the caller may exit at
    /// once. False when there is no session bus.
    static bool post();

    /// Starts observing for the rest of the process; false when there is no session bus.
    bool observe();

Q_SIGNALS:
    void reopenRequested();

private Q_SLOTS:
    void received();
};

} // namespace quillmoor
