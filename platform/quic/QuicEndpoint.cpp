#include "platform/quic/QuicEndpoint.hpp"

#include "platform/quic/QuicConnectionCore.hpp"
#include "platform/quic/QuicEndpointCore.hpp"
#include "platform/quic/QuicTransportError.hpp"

namespace quillmoor {

namespace {

gnutls_certificate_credentials_t loadCredentials(const QuicIdentity& identity) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != 0)
        throw QuicTransportError::setup("cannot allocate TLS credentials");
    const gnutls_datum_t certificate{const_cast<unsigned char*>(identity.certificate.data()),
                                     static_cast<unsigned>(identity.certificate.size())};
    const gnutls_datum_t key{const_cast<unsigned char*>(identity.privateKey.data()),
                             static_cast<unsigned>(identity.privateKey.size())};
    const auto format = identity.encoding == QuicIdentity::Encoding::pem ? GNUTLS_X509_FMT_PEM : GNUTLS_X509_FMT_DER;
    const int result = gnutls_certificate_set_x509_key_mem2(credentials, &certificate, &key, format, nullptr, 0);
    if (result < 0) {
        gnutls_certificate_free_credentials(credentials);
        throw QuicTransportError::setup(std::string("the TLS identity cannot be used: ") + gnutls_strerror(result));
    }
    return credentials;
}

} // namespace

QuicEndpoint::QuicEndpoint(std::shared_ptr<QuicEndpointCore> core) : core_(std::move(core)) {}

QuicEndpoint::~QuicEndpoint() { close(); }

std::unique_ptr<QuicEndpoint> QuicEndpoint::listen(std::uint16_t port, const QuicServerConfig& config,
                                                   SerialQueue queue, ConnectionHandler onConnection,
                                                   FailureHandler onFailure) {
    auto core = std::make_shared<QuicEndpointCore>();
    QuicEndpointCore::ServerSide server{config.alpn, loadCredentials(config.identity), std::move(queue),
                                        std::move(onConnection), std::move(onFailure), config.idleTimeout,
                                        config.handshakeTimeout, config.newConnectionLimit};
    core->start(port, std::move(server));
    return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(core)));
}

std::unique_ptr<QuicEndpoint> QuicEndpoint::client() { return client(std::string()); }

std::unique_ptr<QuicEndpoint> QuicEndpoint::client(const std::string& localAddress) {
    auto core = std::make_shared<QuicEndpointCore>();
    core->start(0, std::nullopt, localAddress);
    return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(core)));
}

std::shared_ptr<QuicConnection> QuicEndpoint::connect(const std::string& host, std::uint16_t port,
                                                      const QuicClientConfig& config) {
    return std::make_shared<QuicConnection>(QuicConnectionCore::makeClient(core_, host, port, config));
}

std::uint16_t QuicEndpoint::port() const { return core_->port(); }

void QuicEndpoint::close() { core_->shutdown(); }

} // namespace quillmoor
