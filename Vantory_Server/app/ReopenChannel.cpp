#include "Vantory_Server/app/ReopenChannel.hpp"

#include <QDBusConnection>
#include <QDBusMessage>

namespace quillmoor {

namespace {

// A bus name may hold a dash, an interface name may not: the notification's name becomes the interface
// "com.veltar.quillmoor_server" (dashes as underscores, as the bus's naming advice has it) and the member
// "reopen", on an object path spelled the same way.
const QString interfaceName = QStringLiteral("com.veltar.quillmoor_server");
const QString memberName = QStringLiteral("reopen");
const QString objectPath = QStringLiteral("/com/veltar/quillmoor_server");

} // namespace

ReopenChannel::ReopenChannel(std::function<void()> reopen) : reopen_(std::move(reopen)) {
    // An empty service matches every sender: the copy that posts has a bus name of its own, unknown here.
    QDBusConnection::sessionBus().connect(QString(), objectPath, interfaceName, memberName, this,
                                          SLOT(received()));
}

void ReopenChannel::received() { reopen_(); }

bool ReopenChannel::post() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.send(QDBusMessage::createSignal(objectPath, interfaceName, memberName))) return false;
    // Messages leave a connection in order: once the bus answers a ping sent after the signal, the signal is
    // on the bus and this process may end without taking it along.
    const auto ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus.Peer"),
                                                     QStringLiteral("Ping"));
    return bus.call(ping, QDBus::Block).type() == QDBusMessage::ReplyMessage;
}

} // namespace quillmoor
