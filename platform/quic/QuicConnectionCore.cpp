#include "platform/quic/QuicConnectionCore.hpp"

#include "platform/quic/QuicEndpointCore.hpp"
#include "platform/quic/QuicTimestamp.hpp"
#include "platform/quic/QuicTransportError.hpp"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace quillmoor {

namespace {

constexpr std::size_t maxDatagram = 1500;
constexpr std::size_t vectorsPerPacket = 16;
/// What one segmented send may carry: the largest UDP payload over IPv4, in at most the kernel's 64 segments.
constexpr std::size_t maxSegmentedBytes = 65'507;
constexpr std::size_t maxSegments = 64;
constexpr std::uint8_t alertNoApplicationProtocol = 120;
constexpr std::uint8_t alertBadCertificate = 42;
constexpr std::uint64_t clientStreamsAllowed = 16;
/// How early ngtcp2 lets a paced packet go.
constexpr ngtcp2_duration pacingSlack = NGTCP2_MILLISECONDS;
/// A peer not heard from for this long while packets were in flight has been away (a device whose process was
/// stopped, a link that was down), not merely slow.
constexpr ngtcp2_duration peerSilence = NGTCP2_SECONDS;
/// How long after its return the RTT estimate may still carry the silence.
constexpr ngtcp2_duration silenceSettling = 2 * NGTCP2_SECONDS;

// TLS 1.3 only; the compatibility mode has no place in QUIC. AES-128-GCM first: it is the fastest here.
constexpr const char* tlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

std::atomic<std::uint64_t> nextConnectionID{1};

std::string routeKey(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

ngtcp2_cid randomConnectionID() {
    ngtcp2_cid cid{};
    cid.datalen = connectionIDLength;
    gnutls_rnd(GNUTLS_RND_NONCE, cid.data, cid.datalen);
    return cid;
}

QuicConnectionCore* coreOf(void* userData) { return static_cast<QuicConnectionCore*>(userData); }

ngtcp2_conn* connectionOfRef(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicConnectionCore*>(ref->user_data)->connection();
}

void randomBytes(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_NONCE, dest, length);
}

int handshakeCompleted(ngtcp2_conn*, void* userData) { return coreOf(userData)->onHandshakeCompleted(); }

int receiveStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t streamID, std::uint64_t,
                      const std::uint8_t* data, std::size_t length, void* userData, void*) {
    return coreOf(userData)->onStreamData(flags, streamID, data, length);
}

int ackedStreamData(ngtcp2_conn*, std::int64_t streamID, std::uint64_t offset, std::uint64_t length, void* userData,
                    void*) {
    coreOf(userData)->onAcked(streamID, offset, length);
    return 0;
}

int streamClosed(ngtcp2_conn*, std::uint32_t, std::int64_t streamID, std::uint64_t, void* userData, void*) {
    coreOf(userData)->onStreamEnded(streamID);
    return 0;
}

int streamReset(ngtcp2_conn*, std::int64_t streamID, std::uint64_t, std::uint64_t, void* userData, void*) {
    coreOf(userData)->onStreamEnded(streamID);
    return 0;
}

int streamsAvailable(ngtcp2_conn*, std::uint64_t, void* userData) {
    coreOf(userData)->onStreamsAvailable();
    return 0;
}

int streamDataExtended(ngtcp2_conn*, std::int64_t streamID, std::uint64_t, void* userData, void*) {
    coreOf(userData)->onStreamUnblocked(streamID);
    return 0;
}

int newConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* userData) {
    return coreOf(userData)->onNewConnectionID(cid, token, length);
}

int connectionIDRetired(ngtcp2_conn*, const ngtcp2_cid* cid, void* userData) {
    coreOf(userData)->onConnectionIDRetired(cid);
    return 0;
}

int receivedReturnToken(ngtcp2_conn*, const ngtcp2_vec* token, void* userData) {
    coreOf(userData)->onReturnToken(*token);
    return 0;
}

int verifyServerCertificate(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    return static_cast<QuicConnectionCore*>(ref->user_data)->verifyServer(session);
}

void fillSettings(ngtcp2_settings& settings, std::chrono::milliseconds handshakeTimeout) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = quicTimestamp();
    settings.max_window = QuicTuning::maxConnectionWindow;
    settings.max_stream_window = QuicTuning::maxStreamWindow;
    settings.handshake_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(handshakeTimeout).count();
    settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
}

void fillTransportParameters(ngtcp2_transport_params& params, bool isClient, std::chrono::milliseconds idle) {
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = QuicTuning::initialStreamWindow;
    params.initial_max_stream_data_bidi_remote = QuicTuning::initialStreamWindow;
    params.initial_max_data = QuicTuning::initialConnectionWindow;
    // The one stream of a connection is opened by the client. Its QUIC stack may number it past 0, so a few
    // are allowed; the first that carries data is the connection's stream.
    params.initial_max_streams_bidi = isClient ? 0 : clientStreamsAllowed;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count();
}

} // namespace

ngtcp2_callbacks QuicConnectionCore::callbacks(bool isClient) {
    ngtcp2_callbacks cb{};
    if (isClient) {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        cb.extend_max_local_streams_bidi = streamsAvailable;
        cb.recv_new_token = receivedReturnToken;
    } else {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = randomBytes;
    cb.get_new_connection_id = newConnectionID;
    cb.remove_connection_id = connectionIDRetired;
    cb.handshake_completed = handshakeCompleted;
    cb.recv_stream_data = receiveStreamData;
    cb.acked_stream_data_offset = ackedStreamData;
    cb.stream_close = streamClosed;
    cb.stream_reset = streamReset;
    cb.extend_max_stream_data = streamDataExtended;
    return cb;
}

QuicConnectionCore::QuicConnectionCore(std::shared_ptr<QuicEndpointCore> endpoint, bool isClient)
    : endpoint_(std::move(endpoint)), isClient_(isClient), id_(nextConnectionID.fetch_add(1)) {
    connRef_.get_conn = connectionOfRef;
    connRef_.user_data = this;
}

QuicConnectionCore::~QuicConnectionCore() {
    // Normally torn down on the network thread; this only catches a connection that never got that far.
    if (conn_) ngtcp2_conn_del(conn_);
    if (session_) gnutls_deinit(session_);
    if (ownCredentials_) gnutls_certificate_free_credentials(ownCredentials_);
}

std::shared_ptr<QuicConnectionCore> QuicConnectionCore::makeClient(std::shared_ptr<QuicEndpointCore> endpoint,
                                                                   std::string host, std::uint16_t port,
                                                                   QuicClientConfig config) {
    auto core = std::make_shared<QuicConnectionCore>(std::move(endpoint), true);
    core->host_ = std::move(host);
    core->remotePort_ = port;
    core->alpn_ = config.alpn;
    core->clientConfig_ = std::move(config);
    return core;
}

std::shared_ptr<QuicConnectionCore> QuicConnectionCore::accept(const std::shared_ptr<QuicEndpointCore>& endpoint,
                                                               const ngtcp2_pkt_hd& header, const sockaddr_in& from,
                                                               Proof proof) {
    auto core = std::make_shared<QuicConnectionCore>(endpoint, false);
    core->remote_ = from;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) core->peerAddress_ = text;
    core->cameBack_ = proof.cameBack;
    core->alpn_ = endpoint->server().alpn;
    core->queue_ = endpoint->server().queue;

    ngtcp2_settings settings;
    fillSettings(settings, endpoint->server().handshakeTimeout);
    ngtcp2_transport_params params;
    fillTransportParameters(params, false, endpoint->server().idleTimeout);
    params.original_dcid = header.dcid;
    if (proof.retriedFrom) {
        // After a Retry the client proves it saw it: the original ID is the one of its very first Initial.
        params.original_dcid = *proof.retriedFrom;
        params.retry_scid = header.dcid;
        params.retry_scid_present = 1;
        settings.token = header.token;
    }
    // A token given before proves the address as well.
    if (proof.cameBack) settings.token = header.token;

    const ngtcp2_cid scid = randomConnectionID();
    const ngtcp2_path path = core->path();
    const ngtcp2_callbacks cb = callbacks(false);
    if (ngtcp2_conn_server_new(&core->conn_, &header.scid, &scid, &path, header.version, &cb, &settings, &params,
                               nullptr, core.get()) != 0)
        return nullptr;
    if (!core->setUpTls(endpoint->server().credentials, core->alpn_)) return nullptr;

    // Until the client learns our ID it keeps aiming at the one it chose.
    for (const auto& key : {routeKey(header.dcid.data, header.dcid.datalen), routeKey(scid.data, scid.datalen)}) {
        endpoint->addRoute(key, core);
        core->routes_.push_back(key);
    }
    endpoint->adopt(core);
    endpoint->handshakeBegan();
    core->countedHandshake_ = true;
    core->timer_ = std::make_unique<asio::steady_timer>(endpoint->io());
    core->state_ = State::preparing;
    return core;
}

bool QuicConnectionCore::setUpTls(gnutls_certificate_credentials_t credentials, const std::string& alpn) {
    const unsigned flags = (isClient_ ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NO_END_OF_EARLY_DATA;
    if (gnutls_init(&session_, flags) != 0) return false;
    const int configured = isClient_ ? ngtcp2_crypto_gnutls_configure_client_session(session_)
                                     : ngtcp2_crypto_gnutls_configure_server_session(session_);
    if (configured != 0) return false;
    if (gnutls_priority_set_direct(session_, tlsPriority, nullptr) != 0) return false;
    if (gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials) != 0) return false;
    if (!alpn.empty()) {
        const gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                                      static_cast<unsigned>(alpn.size())};
        if (gnutls_alpn_set_protocols(session_, &protocol, 1, GNUTLS_ALPN_MANDATORY) != 0) return false;
    }
    if (isClient_) gnutls_session_set_verify_function(session_, verifyServerCertificate);
    gnutls_session_set_ptr(session_, &connRef_);
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return true;
}

ngtcp2_path QuicConnectionCore::path() const {
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_in*>(&endpoint_->localAddress()));
    path.local.addrlen = sizeof(sockaddr_in);
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_in*>(&remote_));
    path.remote.addrlen = sizeof(sockaddr_in);
    return path;
}

// MARK: - Any thread

void QuicConnectionCore::setStateHandler(QuicConnection::StateHandler handler) {
    std::lock_guard lock(ownerMutex_);
    stateHandler_ = std::move(handler);
}

void QuicConnectionCore::start(SerialQueue queue) {
    {
        std::lock_guard lock(ownerMutex_);
        queue_ = std::move(queue);
    }
    if (!isClient_) return;
    endpoint_->post([self = weak_from_this()] {
        if (auto core = self.lock()) core->beginClient();
    });
}

void QuicConnectionCore::send(std::vector<std::uint8_t> bytes, QuicConnection::SendCompletion completion) {
    endpoint_->post([self = weak_from_this(), bytes = std::move(bytes), completion = std::move(completion)]() mutable {
        auto core = self.lock();
        if (!core) return;
        // Bytes sent before the handshake finished wait for the stream; only a closed connection refuses.
        if (core->closed_) {
            if (completion) {
                core->postToOwner([completion = std::move(completion)] {
                    completion(std::make_exception_ptr(QuicTransportError::closed()));
                });
            }
            return;
        }
        core->queuedEnd_ += bytes.size();
        core->outgoing_.push_back({std::move(bytes), core->queuedEnd_, std::move(completion)});
        core->flush();
    });
}

void QuicConnectionCore::receive(std::size_t minimum, std::size_t maximum, QuicConnection::ReceiveHandler handler) {
    endpoint_->post([self = weak_from_this(), minimum, maximum, handler = std::move(handler)]() mutable {
        auto core = self.lock();
        if (!core) return;
        const auto state = core->state_.load();
        if (state == State::failed || state == State::cancelled) return;
        core->receiveRequest_ = ReceiveRequest{std::max<std::size_t>(minimum, 1), std::max<std::size_t>(maximum, 1),
                                               std::move(handler)};
        core->deliverReceived();
        core->flush();
    });
}

void QuicConnectionCore::setKeepAlive(std::chrono::milliseconds interval) {
    endpoint_->post([self = weak_from_this(), interval] {
        auto core = self.lock();
        if (!core) return;
        core->keepAlive_ = interval;
        if (core->conn_) {
            ngtcp2_conn_set_keep_alive_timeout(
                core->conn_, std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count());
            core->armTimer();
        }
    });
}

void QuicConnectionCore::giveReturnToken() {
    if (isClient_) return;
    endpoint_->post([self = weak_from_this()] {
        auto core = self.lock();
        if (!core || core->closed_ || !core->conn_) return;
        const auto token = core->endpoint_->returnTokenFor(core->remote_);
        if (token.empty() || ngtcp2_conn_submit_new_token(core->conn_, token.data(), token.size()) != 0) return;
        core->flush();
    });
}

void QuicConnectionCore::cancel() {
    endpoint_->post([self = weak_from_this()] {
        auto core = self.lock();
        if (!core) return;
        const auto state = core->state_.load();
        if (state == State::failed || state == State::cancelled) return;
        if (core->conn_ && !core->closed_) {
            ngtcp2_connection_close_error reason;
            ngtcp2_connection_close_error_default(&reason);
            ngtcp2_connection_close_error_set_application_error(&reason, 0, nullptr, 0);
            core->closeWith(reason, State::cancelled, nullptr);
        } else {
            core->receiveRequest_.reset();
            core->emitState(State::cancelled);
        }
    });
}

// MARK: - Client start

void QuicConnectionCore::beginClient() {
    if (state_ != State::setup) return;
    emitState(State::preparing);
    asio::error_code error;
    asio::ip::udp::resolver resolver(endpoint_->io());
    auto results = resolver.resolve(asio::ip::udp::v4(), host_, std::to_string(remotePort_), error);
    if (error || results.empty()) {
        closed_ = true;
        emitState(State::failed, std::make_exception_ptr(QuicTransportError::setup(
                                     "cannot resolve " + host_ + ": " + (error ? error.message() : "no address"))));
        return;
    }
    std::memcpy(&remote_, results.begin()->endpoint().data(), sizeof remote_);

    ngtcp2_settings settings;
    fillSettings(settings, QuicTuning::handshakeTimeout);
    ngtcp2_transport_params params;
    fillTransportParameters(params, true, clientConfig_.idleTimeout);
    if (const auto window = clientConfig_.receiveWindow) {
        params.initial_max_stream_data_bidi_local = window->floor;
        params.initial_max_stream_data_bidi_remote = window->floor;
        params.initial_max_data = window->floor;
        // Grown only as the reader takes what comes, not by the stack's own tuning, which never shrinks.
        settings.max_stream_window = window->floor;
        settings.max_window = window->floor;
        receiveWindow_.emplace(window->floor, QuicTuning::maxStreamWindow, window->span);
    }
    if (!clientConfig_.returnToken.empty())
        settings.token = {clientConfig_.returnToken.data(), clientConfig_.returnToken.size()};
    const ngtcp2_cid dcid = randomConnectionID();
    const ngtcp2_cid scid = randomConnectionID();
    const ngtcp2_path path = this->path();
    const ngtcp2_callbacks cb = callbacks(true);
    bool made = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                       nullptr, this) == 0;
    made = made && gnutls_certificate_allocate_credentials(&ownCredentials_) == 0;
    made = made && setUpTls(ownCredentials_, alpn_);
    if (!made) {
        closed_ = true;
        emitState(State::failed, std::make_exception_ptr(QuicTransportError::setup("cannot set up the connection")));
        return;
    }
    const auto self = shared_from_this();
    const auto key = routeKey(scid.data, scid.datalen);
    endpoint_->addRoute(key, self);
    routes_.push_back(key);
    endpoint_->adopt(self);
    timer_ = std::make_unique<asio::steady_timer>(endpoint_->io());
    if (keepAlive_.count() > 0)
        ngtcp2_conn_set_keep_alive_timeout(conn_, std::chrono::duration_cast<std::chrono::nanoseconds>(keepAlive_).count());
    flush();
}

// MARK: - Network thread

void QuicConnectionCore::readPacket(const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
    if (closed_ || !conn_) return;
    ngtcp2_path path = this->path();
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_in*>(&from));
    ngtcp2_pkt_info info{};
    const auto now = quicTimestamp();
    noticePeer(now);
    const int result = ngtcp2_conn_read_pkt(conn_, &path, &info, data, length, now);
    if (result != 0) {
        handleReadError(result);
        return;
    }
    waitingReported_ = false;
}

void QuicConnectionCore::finishReading() {
    deliverReceived();
    flush();
}

void QuicConnectionCore::handleReadError(int error) {
    if (error == NGTCP2_ERR_DRAINING) {
        handlePeerClose();
        return;
    }
    if (error == NGTCP2_ERR_DROP_CONN) {
        teardown();
        emitState(State::failed, std::make_exception_ptr(QuicTransportError::transport(NGTCP2_INTERNAL_ERROR, false)));
        return;
    }
    ngtcp2_connection_close_error reason;
    ngtcp2_connection_close_error_default(&reason);
    std::exception_ptr failure;
    if (protocolRefused_) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&reason, alertNoApplicationProtocol, nullptr, 0);
        failure = std::make_exception_ptr(QuicTransportError::applicationProtocol());
    } else if (error == NGTCP2_ERR_CRYPTO) {
        const auto alert = ngtcp2_conn_get_tls_alert(conn_);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&reason, alert, nullptr, 0);
        failure = std::make_exception_ptr(QuicTransportError::tlsAlert(alert, false));
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&reason, error, nullptr, 0);
        failure = std::make_exception_ptr(QuicTransportError::transport(reason.error_code, false));
    }
    closeWith(reason, State::failed, failure);
}

void QuicConnectionCore::handlePeerClose() {
    ngtcp2_connection_close_error reason;
    ngtcp2_conn_get_connection_close_error(conn_, &reason);
    teardown();
    const bool orderly = (reason.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ||
                          reason.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT) &&
                         reason.error_code == NGTCP2_NO_ERROR;
    if (orderly) {
        // The peer finished: the stream ends for the reader, as it would after a FIN.
        peerEnded_ = true;
        deliverReceived();
        return;
    }
    std::exception_ptr failure;
    if (reason.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        failure = std::make_exception_ptr(QuicTransportError::application(reason.error_code));
    } else if (reason.error_code == NGTCP2_CRYPTO_ERROR + alertNoApplicationProtocol) {
        failure = std::make_exception_ptr(QuicTransportError::applicationProtocol());
    } else if ((reason.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        failure = std::make_exception_ptr(QuicTransportError::tlsAlert(reason.error_code & 0xff, true));
    } else {
        failure = std::make_exception_ptr(QuicTransportError::transport(reason.error_code, true));
    }
    emitState(State::failed, failure);
}

void QuicConnectionCore::closeWith(const ngtcp2_connection_close_error& reason, State finalState,
                                   std::exception_ptr error) {
    // Also while data waits for the socket: that data no longer matters, and the other side must learn of
    // the close rather than wait for its idle time-out.
    if (conn_) {
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        std::uint8_t packet[maxDatagram];
        const auto written = ngtcp2_conn_write_connection_close(conn_, &storage.path, &info, packet, sizeof packet,
                                                                &reason, quicTimestamp());
        if (written > 0) endpoint_->keepClosing(routes_, std::vector<std::uint8_t>(packet, packet + written), remote_);
    }
    teardown();
    receiveRequest_.reset();
    emitState(finalState, error);
}

void QuicConnectionCore::closeForShutdown() {
    if (closed_) return;
    ngtcp2_connection_close_error reason;
    ngtcp2_connection_close_error_default(&reason);
    ngtcp2_connection_close_error_set_application_error(&reason, 0, nullptr, 0);
    closeWith(reason, State::cancelled, nullptr);
}

void QuicConnectionCore::teardown() {
    if (closed_) return;
    closed_ = true;
    leaveHandshakeCount();
    const auto self = shared_from_this();
    for (const auto& key : routes_) endpoint_->removeRoute(key);
    routes_.clear();
    endpoint_->forget(self);
    if (timer_) timer_->cancel();
    timer_.reset();
    outgoing_.clear();
    writeIndex_ = 0;
    blockedPacket_.clear();
    if (conn_) ngtcp2_conn_del(conn_);
    conn_ = nullptr;
    if (session_) gnutls_deinit(session_);
    session_ = nullptr;
    if (ownCredentials_) gnutls_certificate_free_credentials(ownCredentials_);
    ownCredentials_ = nullptr;
}

void QuicConnectionCore::emitState(State state, std::exception_ptr error) {
    if (state == State::failed || state == State::cancelled) {
        const auto previous = state_.load();
        if (previous == State::failed || previous == State::cancelled) return;
    }
    state_ = state;
    postToOwner([self = shared_from_this(), state, error] {
        QuicConnection::StateHandler handler;
        {
            std::lock_guard lock(self->ownerMutex_);
            handler = self->stateHandler_;
        }
        if (handler) handler(state, error);
    });
}

void QuicConnectionCore::postToOwner(std::function<void()> work) {
    std::optional<SerialQueue> queue;
    {
        std::lock_guard lock(ownerMutex_);
        queue = queue_;
    }
    if (queue) queue->post(std::move(work));
}

void QuicConnectionCore::announceReady() {
    if (readyAnnounced_ || !handshakeDone_ || closed_) return;
    if (isClient_ && streamID_ < 0) return;
    readyAnnounced_ = true;
    emitState(State::ready);
    if (isClient_ || !endpoint_->isServer()) return;
    postToOwner([self = shared_from_this(), onConnection = endpoint_->server().onConnection] {
        if (onConnection) onConnection(std::make_shared<QuicConnection>(self));
    });
}

// MARK: - Callbacks

int QuicConnectionCore::onHandshakeCompleted() {
    gnutls_datum_t selected{};
    const bool agreed = gnutls_alpn_get_selected_protocol(session_, &selected) == 0 &&
                        std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) == alpn_;
    // A peer that offered no protocol at all gets here too: only the one protocol is spoken.
    if (!agreed && !alpn_.empty()) {
        protocolRefused_ = true;
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    if (gnutls_protocol_get_version(session_) != GNUTLS_TLS1_3) return NGTCP2_ERR_CALLBACK_FAILURE;
    handshakeDone_ = true;
    leaveHandshakeCount();
    announceReady();
    return 0;
}

void QuicConnectionCore::leaveHandshakeCount() {
    if (!countedHandshake_) return;
    countedHandshake_ = false;
    // Only a connection the limit counted is taken back.
    endpoint_->handshakeEnded(handshakeDone_ || cameBack_, remote_);
}

int QuicConnectionCore::onStreamData(std::uint32_t flags, std::int64_t streamID, const std::uint8_t* data,
                                     std::size_t length) {
    if (!isClient_ && streamID_ < 0 && ngtcp2_is_bidi_stream(streamID)) streamID_ = streamID;
    if (streamID != streamID_) {
        // Bytes of any other stream are dropped; the connection's window must not shrink by them.
        ngtcp2_conn_extend_max_offset(conn_, length);
        return 0;
    }
    received_.insert(received_.end(), data, data + length);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) peerEnded_ = true;
    return 0;
}

void QuicConnectionCore::onAcked(std::int64_t streamID, std::uint64_t offset, std::uint64_t length) {
    if (streamID != streamID_) return;
    ackedOffset_ = std::max(ackedOffset_, offset + length);
    while (!outgoing_.empty() && outgoing_.front().end <= ackedOffset_) {
        if (auto completion = std::move(outgoing_.front().completion)) {
            postToOwner([completion = std::move(completion)] { completion(nullptr); });
        }
        outgoing_.pop_front();
        if (writeIndex_ > 0) --writeIndex_;
    }
}

void QuicConnectionCore::onStreamEnded(std::int64_t streamID) {
    if (streamID == streamID_) peerEnded_ = true;
}

void QuicConnectionCore::onStreamsAvailable() {
    if (streamID_ >= 0) return;
    std::int64_t opened = -1;
    if (ngtcp2_conn_open_bidi_stream(conn_, &opened, nullptr) == 0) streamID_ = opened;
    announceReady();
}

void QuicConnectionCore::onStreamUnblocked(std::int64_t streamID) {
    if (streamID == streamID_) streamBlocked_ = false;
}

int QuicConnectionCore::onNewConnectionID(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
    cid->datalen = length;
    if (gnutls_rnd(GNUTLS_RND_NONCE, cid->data, length) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (gnutls_rnd(GNUTLS_RND_NONCE, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    const auto key = routeKey(cid->data, cid->datalen);
    endpoint_->addRoute(key, shared_from_this());
    routes_.push_back(key);
    return 0;
}

void QuicConnectionCore::onReturnToken(const ngtcp2_vec& token) {
    if (clientConfig_.onReturnToken)
        clientConfig_.onReturnToken(std::vector<std::uint8_t>(token.base, token.base + token.len));
}

void QuicConnectionCore::onConnectionIDRetired(const ngtcp2_cid* cid) {
    const auto key = routeKey(cid->data, cid->datalen);
    endpoint_->removeRoute(key);
    std::erase(routes_, key);
}

int QuicConnectionCore::verifyServer(gnutls_session_t session) {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (!chain || count == 0 || !clientConfig_.verify) return GNUTLS_E_CERTIFICATE_ERROR;
    const bool accepted = clientConfig_.verify(std::span<const std::uint8_t>(chain[0].data, chain[0].size));
    return accepted ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

// MARK: - Receiving

void QuicConnectionCore::deliverReceived() {
    if (!receiveRequest_) return;
    const std::size_t available = received_.size() - receivedRead_;
    if (available < receiveRequest_->minimum && !peerEnded_) return;
    const std::size_t take = std::min(available, receiveRequest_->maximum);
    std::vector<std::uint8_t> data;
    if (take > 0 && receivedRead_ == 0 && take == received_.size()) {
        // The reader takes all there is, as it mostly does: it gets the buffer itself instead of a copy, and
        // the next batch finds as much room as this one had (up to twice what a reader takes), so it is not
        // copied again as the buffer grows.
        const std::size_t room = std::min(received_.capacity(), 2 * receiveRequest_->maximum);
        data = std::move(received_);
        received_ = {};
        received_.reserve(room);
    } else {
        data.assign(received_.begin() + static_cast<std::ptrdiff_t>(receivedRead_),
                    received_.begin() + static_cast<std::ptrdiff_t>(receivedRead_ + take));
        receivedRead_ += take;
    }
    if (receivedRead_ == received_.size()) {
        received_.clear();
        receivedRead_ = 0;
    } else if (receivedRead_ >= (1u << 20)) {
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(receivedRead_));
        receivedRead_ = 0;
    }
    const bool complete = peerEnded_ && received_.size() == receivedRead_;
    auto handler = std::move(receiveRequest_->handler);
    receiveRequest_.reset();
    // Credit is returned only for what the owner took, so a slow reader holds the sender back.
    if (conn_ && take > 0 && streamID_ >= 0) {
        const std::uint64_t credit =
            receiveWindow_ ? receiveWindow_->took(take, std::chrono::steady_clock::now()) : std::uint64_t(take);
        if (credit > 0) {
            ngtcp2_conn_extend_max_stream_offset(conn_, streamID_, credit);
            ngtcp2_conn_extend_max_offset(conn_, credit);
        }
    }
    postToOwner([handler = std::move(handler), data = std::move(data), complete]() mutable {
        if (handler) handler(std::move(data), complete, nullptr);
    });
}

// MARK: - Sending

void QuicConnectionCore::flush() {
    if (closed_ || !conn_ || !blockedPacket_.empty()) return;
    if (!writePackets()) return;
    armTimer();
}

void QuicConnectionCore::resumeSending() {
    if (closed_ || blockedPacket_.empty()) return;
    const int result = endpoint_->sendDatagram(blockedPacket_.data(), blockedPacket_.size(), remote_, blockedSegment_);
    if (result == EAGAIN) {
        endpoint_->waitUntilWritable(shared_from_this());
        return;
    }
    blockedPacket_.clear();
    flush();
}

std::size_t QuicConnectionCore::gatherOutgoing(ngtcp2_vec* vectors, std::size_t capacity) const {
    std::size_t count = 0;
    for (std::size_t i = writeIndex_; i < outgoing_.size() && count < capacity; ++i) {
        const auto& chunk = outgoing_[i];
        const std::uint64_t start = chunk.end - chunk.bytes.size();
        const std::uint64_t skip = writtenOffset_ > start ? writtenOffset_ - start : 0;
        if (skip >= chunk.bytes.size()) continue;
        vectors[count].base = const_cast<std::uint8_t*>(chunk.bytes.data()) + skip;
        vectors[count].len = chunk.bytes.size() - skip;
        ++count;
    }
    return count;
}

bool QuicConnectionCore::writePackets() {
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const auto now = quicTimestamp();
    // Room for the largest packet the connection may send, not only for the size the path is known to carry:
    // path MTU probes are larger than the packets before them, and ngtcp2 writes none into less room.
    const std::size_t room = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), maxDatagram);
    const std::size_t burst = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / room, 1);
    // Flow control may have opened since the last call (a packet arrived, or time passed): try again.
    streamBlocked_ = false;
    // Packets of one size go out together as one segmented datagram: far fewer system calls.
    std::uint8_t batch[maxSegmentedBytes];
    std::size_t batchLength = 0;
    std::size_t segment = 0;
    bool sendable = true;

    for (std::size_t sent = 0; sent < burst && sendable;) {
        if (batchLength + room > sizeof batch) {
            sendable = sendPacket(batch, batchLength, segment);
            batchLength = 0;
            segment = 0;
            if (!sendable) break;
        }
        ngtcp2_vec vectors[vectorsPerPacket];
        const bool streamWritable = streamID_ >= 0 && !streamBlocked_ && writtenOffset_ < queuedEnd_;
        const std::size_t vectorCount = streamWritable ? gatherOutgoing(vectors, vectorsPerPacket) : 0;
        ngtcp2_ssize accepted = -1;
        const auto written = ngtcp2_conn_writev_stream(conn_, &storage.path, &info, batch + batchLength, room,
                                                       &accepted, NGTCP2_WRITE_STREAM_FLAG_MORE,
                                                       vectorCount > 0 ? streamID_ : -1, vectors, vectorCount, now);
        if (accepted > 0) writtenOffset_ += static_cast<std::uint64_t>(accepted);
        while (writeIndex_ < outgoing_.size() && outgoing_[writeIndex_].end <= writtenOffset_) ++writeIndex_;
        if (written == NGTCP2_ERR_WRITE_MORE) continue;
        if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
            written == NGTCP2_ERR_STREAM_NOT_FOUND) {
            streamBlocked_ = true;
            continue;
        }
        if (written < 0) {
            handleReadError(static_cast<int>(written));
            return false;
        }
        if (written == 0) break;
        const auto length = static_cast<std::size_t>(written);
        ++sent;
        if (segment > 0 && length > segment) {
            // A longer packet (a path MTU probe) cannot join segments cut shorter: the batch goes without it.
            sendable = sendPacket(batch, batchLength, segment);
            std::memmove(batch, batch + batchLength, length);
            batchLength = 0;
            segment = 0;
        }
        if (segment == 0) segment = length;
        batchLength += length;
        // A shorter packet closes the batch: segments after it would be cut at the wrong places.
        if (sendable && (length < segment || batchLength / segment >= maxSegments)) {
            sendable = sendPacket(batch, batchLength, segment);
            batchLength = 0;
            segment = 0;
        }
    }
    if (batchLength > 0 && sendable) sendPacket(batch, batchLength, segment);
    // ngtcp2 paces by the congestion window over the smoothed RTT. While the estimate carries a silence, that
    // pace spreads each burst over seconds; the packets written count as sent long ago instead, so the next
    // ones go as acknowledgements make room, and the estimate, fed by them, is soon the path's again.
    ngtcp2_conn_update_pkt_tx_time(conn_, rttCarriesSilence() ? 0 : now);
    return !closed_;
}

// Packets that waited out the silence in the peer's socket are acknowledged once it reads them: the first RTT
// sample after it is as long as the silence, and each sample after that takes only an eighth of it away.
void QuicConnectionCore::noticePeer(ngtcp2_tstamp now) {
    const bool back = lastHeard_ != 0 && now - lastHeard_ >= peerSilence;
    lastHeard_ = now;
    if (!back || rttAtReturn_) return;
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    if (stat.bytes_in_flight > 0) rttAtReturn_ = Return{now, stat.smoothed_rtt};
}

bool QuicConnectionCore::rttCarriesSilence() {
    if (!rttAtReturn_) return false;
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    // Samples of packets sent before the peer came back may still be on their way: the estimate has settled once
    // it is near what it was before, or, should the path itself have grown longer, once the return is a while
    // past.
    const bool settled = stat.smoothed_rtt <= 2 * rttAtReturn_->smoothed + pacingSlack;
    if (settled || quicTimestamp() - rttAtReturn_->at >= silenceSettling) rttAtReturn_.reset();
    return rttAtReturn_.has_value();
}

bool QuicConnectionCore::sendPacket(const std::uint8_t* data, std::size_t length, std::size_t segment) {
    const int result = endpoint_->sendDatagram(data, length, remote_, segment);
    if (result == 0) return true;
    if (result == EAGAIN) {
        blockedPacket_.assign(data, data + length);
        blockedSegment_ = segment;
        endpoint_->waitUntilWritable(shared_from_this());
        return false;
    }
    // A datagram the network refuses is lost like any other; the connection waits for a path meanwhile.
    if (!waitingReported_ && (result == ENETUNREACH || result == EHOSTUNREACH || result == ENETDOWN)) {
        waitingReported_ = true;
        emitState(State::waiting, std::make_exception_ptr(QuicTransportError::network(result)));
    }
    return true;
}

// MARK: - Timer

void QuicConnectionCore::armTimer() {
    if (closed_ || !conn_ || !timer_) return;
    const auto expiry = ngtcp2_conn_get_expiry(conn_);
    if (expiry == UINT64_MAX) return;
    // After every burst the pacing deadline is a few microseconds away, and ngtcp2 lets a paced packet go up to
    // a millisecond early: handle such a deadline on the loop's next turn instead of arming the clock, which
    // costs system calls and a wake-up per burst. The same deadline still there once handled is a real one.
    if (expiry != nearExpiryHandled_ && expiry <= quicTimestamp() + pacingSlack) {
        if (nearExpiryPosted_) return;
        nearExpiryPosted_ = true;
        endpoint_->post([self = weak_from_this(), expiry] {
            if (auto core = self.lock()) core->onNearExpiry(expiry);
        });
        return;
    }
    // Re-arming costs a system call, and the expiry moves with nearly every packet: keep an earlier timer
    // (firing early is harmless, it re-arms) and move it only forward in time.
    if (timerArmed_ && expiry >= armedExpiry_) return;
    timerArmed_ = true;
    armedExpiry_ = expiry;
    timer_->expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
    timer_->async_wait([self = weak_from_this()](const asio::error_code& error) {
        if (error) return;
        if (auto core = self.lock()) core->onTimer();
    });
}

void QuicConnectionCore::onNearExpiry(std::uint64_t expiry) {
    nearExpiryPosted_ = false;
    nearExpiryHandled_ = expiry;
    handleExpiry();
}

void QuicConnectionCore::onTimer() {
    timerArmed_ = false;
    handleExpiry();
}

void QuicConnectionCore::handleExpiry() {
    if (closed_ || !conn_) return;
    const int result = ngtcp2_conn_handle_expiry(conn_, quicTimestamp());
    if (result == NGTCP2_ERR_IDLE_CLOSE || result == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        // Silence from the peer: nothing is sent, the connection just ends.
        teardown();
        receiveRequest_.reset();
        emitState(State::failed, std::make_exception_ptr(result == NGTCP2_ERR_IDLE_CLOSE
                                                             ? QuicTransportError::idleTimeout()
                                                             : QuicTransportError::handshakeTimeout()));
        return;
    }
    if (result != 0) {
        handleReadError(result);
        return;
    }
    flush();
}

} // namespace quillmoor
