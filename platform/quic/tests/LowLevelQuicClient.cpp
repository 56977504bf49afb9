#include "platform/quic/tests/LowLevelQuicClient.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quillmoor::testing {
namespace {

using Clock = std::chrono::steady_clock;

ngtcp2_tstamp now() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

LowLevelQuicClient* clientOf(void* userData) { return static_cast<LowLevelQuicClient*>(userData); }

ngtcp2_cid randomID() {
    ngtcp2_cid cid{};
    cid.datalen = 16;
    gnutls_rnd(GNUTLS_RND_NONCE, cid.data, cid.datalen);
    return cid;
}

ngtcp2_callbacks clientCallbacks() {
    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
        gnutls_rnd(GNUTLS_RND_NONCE, dest, length);
    };
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void*) {
        cid->datalen = length;
        gnutls_rnd(GNUTLS_RND_NONCE, cid->data, length);
        gnutls_rnd(GNUTLS_RND_NONCE, token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    };
    cb.handshake_completed = [](ngtcp2_conn*, void* userData) {
        clientOf(userData)->onHandshakeCompleted();
        return 0;
    };
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t, std::int64_t streamID, std::uint64_t,
                             const std::uint8_t* data, std::size_t length, void* userData, void*) {
        clientOf(userData)->onStreamData(streamID, data, length);
        return 0;
    };
    return cb;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("low-level QUIC client: ") + what);
}

} // namespace

LowLevelQuicClient::LowLevelQuicClient(std::uint16_t port, const std::string& alpn) : alpn_(alpn) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    check(socket_ >= 0, "socket");
    remote_.sin_family = AF_INET;
    remote_.sin_port = htons(port);
    remote_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(socket_, reinterpret_cast<sockaddr*>(&remote_), sizeof remote_) == 0, "connect");
    socklen_t length = sizeof local_;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local_), &length);

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = 1 << 20;
    params.initial_max_data = 1 << 20;
    params.max_idle_timeout = 60 * NGTCP2_SECONDS;
    const ngtcp2_cid dcid = randomID();
    const ngtcp2_cid scid = randomID();
    ngtcp2_path path{};
    path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local_), sizeof local_};
    path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), sizeof remote_};
    const ngtcp2_callbacks cb = clientCallbacks();
    check(ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                 this) == 0,
          "connection");

    check(gnutls_certificate_allocate_credentials(&credentials_) == 0, "credentials");
    check(gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) == 0, "TLS session");
    check(ngtcp2_crypto_gnutls_configure_client_session(session_) == 0, "QUIC TLS hooks");
    check(gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE",
                                     nullptr) == 0,
          "TLS priority");
    check(gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_) == 0, "TLS credentials");
    const gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(alpn_.data()), static_cast<unsigned>(alpn_.size())};
    check(gnutls_alpn_set_protocols(session_, &protocol, 1, 0) == 0, "ALPN");
    connRef_.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return clientOf(ref->user_data)->connection(); };
    connRef_.user_data = this;
    gnutls_session_set_ptr(session_, &connRef_);
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
}

LowLevelQuicClient::~LowLevelQuicClient() {
    if (conn_) ngtcp2_conn_del(conn_);
    if (session_) gnutls_deinit(session_);
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
    if (socket_ >= 0) ::close(socket_);
}

void LowLevelQuicClient::sendFirstFlight() {
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    ngtcp2_pkt_info info{};
    const auto written = ngtcp2_conn_write_pkt(conn_, nullptr, &info, packet, sizeof packet, now());
    check(written > 0, "first flight");
    check(::send(socket_, packet, static_cast<std::size_t>(written), 0) == written, "send");
}

std::optional<LowLevelQuicClient::Bytes> LowLevelQuicClient::nextDatagram(std::chrono::milliseconds limit) {
    pollfd wait{socket_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    Bytes datagram(65536);
    const auto length = ::recv(socket_, datagram.data(), datagram.size(), 0);
    if (length <= 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(length));
    return datagram;
}

bool LowLevelQuicClient::completeHandshake(std::chrono::milliseconds limit) {
    return runUntil([this] { return handshakeCompleted_; }, limit);
}

bool LowLevelQuicClient::sendOn(std::int64_t streamID, Bytes bytes, std::chrono::milliseconds limit) {
    while (sendStream_ < streamID) {
        std::int64_t opened = -1;
        if (ngtcp2_conn_open_bidi_stream(conn_, &opened, nullptr) != 0) return false;
        sendStream_ = opened;
    }
    if (sendStream_ != streamID) return false;
    outgoing_ = std::move(bytes);
    written_ = 0;
    return runUntil([this] { return written_ == outgoing_.size(); }, limit);
}

LowLevelQuicClient::Bytes LowLevelQuicClient::receiveOn(std::int64_t streamID, std::size_t count,
                                                        std::chrono::milliseconds limit) {
    EXPECT_TRUE(runUntil([&] { return received_[streamID].size() >= count; }, limit))
        << received_[streamID].size() << " of " << count << " bytes came on stream " << streamID;
    return received_[streamID];
}

void LowLevelQuicClient::onStreamData(std::int64_t streamID, const std::uint8_t* data, std::size_t length) {
    auto& bytes = received_[streamID];
    bytes.insert(bytes.end(), data, data + length);
    ngtcp2_conn_extend_max_stream_offset(conn_, streamID, length);
    ngtcp2_conn_extend_max_offset(conn_, length);
}

bool LowLevelQuicClient::flush() {
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    for (;;) {
        ngtcp2_pkt_info info{};
        ngtcp2_ssize accepted = -1;
        ngtcp2_vec data{outgoing_.data() + written_, outgoing_.size() - written_};
        const bool sending = sendStream_ >= 0 && data.len > 0;
        const auto written =
            ngtcp2_conn_writev_stream(conn_, nullptr, &info, packet, sizeof packet, &accepted, 0,
                                      sending ? sendStream_ : -1, sending ? &data : nullptr, sending ? 1 : 0, now());
        if (accepted > 0) written_ += static_cast<std::size_t>(accepted);
        if (written < 0) return written == NGTCP2_ERR_STREAM_DATA_BLOCKED;
        if (written == 0) return true;
        ::send(socket_, packet, static_cast<std::size_t>(written), 0);
    }
}

bool LowLevelQuicClient::readFor(std::chrono::milliseconds limit) {
    auto datagram = nextDatagram(limit);
    if (!datagram) return ngtcp2_conn_handle_expiry(conn_, now()) == 0;
    ngtcp2_path path{};
    path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local_), sizeof local_};
    path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), sizeof remote_};
    ngtcp2_pkt_info info{};
    return ngtcp2_conn_read_pkt(conn_, &path, &info, datagram->data(), datagram->size(), now()) == 0;
}

template <class Done>
bool LowLevelQuicClient::runUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (!flush() || Clock::now() > deadline) return false;
        if (!readFor(std::chrono::milliseconds(50))) return false;
    }
    return flush();
}

} // namespace quillmoor::testing
