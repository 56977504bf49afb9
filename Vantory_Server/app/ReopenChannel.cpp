#include "Vantory_Server/app/ReopenChannel.hpp"

#include <QDBusConnection>

namespace quillmoor {

ReopenChannel::ReopenChannel(std::function<void()> reopen) : reopen_(std::move(reopen)) {
    // An empty service matches every sender: the copy that posts has a bus name of its own, unknown here.
    QDBusConnection::sessionBus().connect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                                          QString::fromLatin1(memberName), this, SLOT(received()));
}

void ReopenChannel::received() { reopen_(); }

} // namespace quillmoor
