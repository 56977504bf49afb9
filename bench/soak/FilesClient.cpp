#include "bench/soak/FilesClient.hpp"

#include "bench/soak/DeviceSession.hpp"
#include "protocol/streams/TransferSession.hpp"

namespace quillmoor::bench {

FilesClient FilesClient::open(std::uint16_t port, testing::DeviceKeys& keys, std::optional<std::string> pairingCode,
                              std::chrono::seconds patience) {
    auto route = std::make_shared<SessionRoute>();
    auto streams = std::make_shared<TransferSession>(
        StreamIDs::Side::client, [route](Message message) { route->send(message); },
        [route] { return route->pending(); });
    auto files = RemoteFiles::make(streams, [route](Message message) { route->send(message); });
    auto session = DeviceSession::open(
        port, keys, SessionPurpose::files, std::move(pairingCode), {Feature::files},
        [streams, files](const Message& message) {
            if (!streams->handle(message)) files->handle(message);
        },
        [streams, files] {
            files->close();
            streams->close();
        });
    session->awaitReady(patience);
    route->use(std::move(session));
    return {route, files};
}

} // namespace quillmoor::bench
