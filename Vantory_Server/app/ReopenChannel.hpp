#pragma once

#include <QObject>

#include <functional>

namespace quillmoor {

/// The notification "com.veltar.quillmoor-server.reopen" between the copies of this program of one user: a
/// signal on the user's session bus, which a second launch posts before it exits (`SessionBusPresence`) and
/// the serving copy answers by bringing its main window forward.
class ReopenChannel final : public QObject {
    Q_OBJECT

public:
    // A bus name may hold a dash, an interface name may not: the notification's name becomes the interface
    // "com.veltar.quillmoor_server" (dashes as underscores, as the bus's naming advice has it) and the member
    // "reopen", on an object path spelled the same way.
    static constexpr const char* interfaceName = "com.veltar.quillmoor_server";
    static constexpr const char* memberName = "reopen";
    static constexpr const char* objectPath = "/com/veltar/quillmoor_server";

    /// Runs `reopen` on the main thread for every notification from now on, from whichever copy posted it.
    /// Without a session bus nothing arrives.
    explicit ReopenChannel(std::function<void()> reopen);

private Q_SLOTS:
    void received();

private:
    std::function<void()> reopen_;
};

} // namespace quillmoor
