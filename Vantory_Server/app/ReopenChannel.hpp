#pragma once

#include <QObject>

#include <functional>

namespace quillmoor {

/// The notification "com.veltar.quillmoor-server.reopen" between the copies of this program of one user: a
/// signal on the user's session bus, which a second launch posts before it exits and the serving copy
/// answers by bringing its main window forward.
class ReopenChannel final : public QObject {
    Q_OBJECT

public:
    /// Runs `reopen` on the main thread for every notification from now on, from whichever copy posted it.
    /// Without a session bus nothing arrives.
    explicit ReopenChannel(std::function<void()> reopen);

    /// Posts the notification with no arguments and returns once the bus has it, so the caller may exit at
    /// once. False when there is no session bus.
    static bool post();

private Q_SLOTS:
    void received();

private:
    std::function<void()> reopen_;
};

} // namespace quillmoor
