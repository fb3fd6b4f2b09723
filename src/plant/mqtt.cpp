/*
 * Keeps a broker connection on a background thread and delivers two kinds of message: retained
 * payloads, where the latest per topic counts, and numbered events, held until the broker
 * acknowledges them. Callers change state under m_lock; run() connects, publishes and drives
 * mosquitto_loop, inside which the connect and publish callbacks run. An event moves from
 * m_waiting to m_inFlight once libmosquitto takes it, and returns to the front of m_waiting if the
 * connection ends first. What went wrong or changed comes out through takeReports(). start() comes
 * first; stop() ends the thread.
 */
#include "mqtt.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>

#include <mosquitto.h>
#ifdef RV42_MQTT_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

namespace plant::mqtt {

namespace {

// Events handed to the broker and not acknowledged yet, at most.
constexpr int MaxInFlight = 20;

struct LibraryUse
{
    LibraryUse() { mosquitto_lib_init(); }
    ~LibraryUse() { mosquitto_lib_cleanup(); }
};

void useLibrary()
{
    // A function-local static is constructed once even when several threads arrive together, so
    // each Client may call this; the cleanup runs at program exit.
    static LibraryUse use;
}

#ifdef RV42_MQTT_TLS
// Takes the oldest error queued on this thread and empties the rest, so that a later failure is
// not explained by leftovers of this one.
QString openSslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return QStringLiteral("not a PEM certificate");
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QString::fromUtf8(text);
}

// The host names and addresses a certificate is for: its alternative names, or else its common name.
QStringList certificateNames(X509 *cert)
{
    QStringList names;
    if (!cert)
        return names;
    // The decoded list belongs to this function. It is null when the certificate has no such
    // extension: the loop then does nothing, and GENERAL_NAMES_free accepts null.
    auto *alternatives = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME *n = sk_GENERAL_NAME_value(alternatives, i);
        if (n->type == GEN_DNS) {
            names.append(QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(n->d.dNSName)),
                                             ASN1_STRING_length(n->d.dNSName)));
        } else if (n->type == GEN_IPADD) {
            const int size = ASN1_STRING_length(n->d.iPAddress);
            const unsigned char *bytes = ASN1_STRING_get0_data(n->d.iPAddress);
            // The certificate holds raw bytes, highest first, while QHostAddress takes an IPv4
            // address as a number: 127, 0, 0, 1 become 0x7F000001. Sixteen bytes are IPv6 and pass
            // as they are; other lengths are left out.
            if (size == 4)
                names.append(QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]).toString());
            else if (size == 16)
                names.append(QHostAddress(bytes).toString());
        }
    }
    GENERAL_NAMES_free(alternatives);
    // Also reached when alternative names exist but none is a DNS name or an IP address, such as a
    // lone e-mail entry.
    if (names.isEmpty()) {
        char common[256];
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, common, sizeof common) > 0)
            names.append(QString::fromUtf8(common));
    }
    return names;
}
#endif

// libmosquitto's words for `rc`, or the system's for a failed call. On Windows its socket calls
// leave a Windows Sockets code in errno, which the C library has no words for.
QString failure(int rc)
{
    if (rc != MOSQ_ERR_ERRNO)
        return QString::fromUtf8(mosquitto_strerror(rc));
#ifdef Q_OS_WIN
    return qt_error_string(errno);
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

#ifdef RV42_MQTT_TLS
// The code is a certificate check's only when kind is Untrusted. Other kinds keep return codes or
// a count in the same field, and the numbers overlap, so kind is tested first.
bool Report::nameMismatch() const
{
    return kind == Untrusted && (code == X509_V_ERR_HOSTNAME_MISMATCH || code == X509_V_ERR_IP_ADDRESS_MISMATCH);
}

// True when the chain does not lead to an issuer in the CA file or the system's store, self-signed
// certificates included. An expired certificate gives false.
bool Report::unknownIssuer() const
{
    return kind == Untrusted
           && (code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
               || code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
               || code == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE);
}
#else
// Without TLS no certificate is ever checked.
bool Report::nameMismatch() const
{
    return false;
}

bool Report::unknownIssuer() const
{
    return false;
}
#endif

Client::Client() = default;

Client::~Client()
{
    stop(0);
    // A thread left to a host that does not answer may still use the context: it is left to it.
#ifdef RV42_MQTT_TLS
    if (m_tls && !m_detached)
        SSL_CTX_free(m_tls);
#endif
}

// True means only that the thread was started; whether the broker answers is learned from
// waitFirstAnswer() or the reports. On false, *why is filled, no thread runs, and a context
// already made stays in m_tls for the destructor. m_settings is set before the thread exists,
// which lets run() read it without m_lock.
bool Client::start(const Settings &settings, QString *why)
{
    useLibrary();
    m_settings = settings;
    // TLS through a context of our own: the broker's certificate checked against the CA file or
    // the system's store, and against the host's name or address, as the URL gives it; what the
    // check met is kept, for the report to say why a connection was not made.
    if (settings.tls) {
#ifdef RV42_MQTT_TLS
        // OpenSSL's error queue may still hold errors of earlier calls on this thread, which
        // openSslError() would otherwise quote.
        ERR_clear_error();
        m_tls = SSL_CTX_new(TLS_client_method());
        if (!m_tls) {
            *why = QStringLiteral("TLS cannot be set up: %1").arg(openSslError());
            return false;
        }
        SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
        if (settings.caFile.isEmpty() ? SSL_CTX_set_default_verify_paths(m_tls) != 1
                                      : SSL_CTX_load_verify_locations(m_tls, QFile::encodeName(settings.caFile).constData(), nullptr) != 1) {
            *why = settings.caFile.isEmpty() ? QStringLiteral("the system's CA store cannot be used: %1").arg(openSslError())
                                             : QStringLiteral("%1 cannot be used as a CA certificate: %2").arg(settings.caFile, openSslError());
            return false;
        }
        X509_VERIFY_PARAM *check = SSL_CTX_get0_param(m_tls);
        // A wildcard must stand for a whole label: "*" still matches, a partial one such as "f*"
        // does not.
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const QByteArray host = settings.host.toUtf8();
        // An address is matched against the certificate's IP entries and a name against its DNS
        // names, so the kind decides which check is set.
        const bool address = !QHostAddress(settings.host).isNull();
        if ((address ? X509_VERIFY_PARAM_set1_ip_asc(check, host.constData())
                     : X509_VERIFY_PARAM_set1_host(check, host.constData(), size_t(host.size())))
            != 1) {
            *why = QStringLiteral("%1 cannot be checked against a certificate").arg(settings.host);
            return false;
        }
        SSL_CTX_set_verify(m_tls, SSL_VERIFY_PEER, onVerify);
        SSL_CTX_set_info_callback(m_tls, onTlsInfo);
        // The two callbacks are static and find their Client through this pointer, so it must be
        // set before the first handshake, hence before the thread starts.
        SSL_CTX_set_app_data(m_tls, this);
#else
        // A libmosquitto without TLS (the Windows build's) and no OpenSSL of our own.
        *why = QStringLiteral("this build has no TLS, so it cannot use mqtts:// (plain mqtt:// works)");
        return false;
#endif
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // "Online" is an ordinary retained entry, so each new connection publishes it again and
        // replaces the "offline" a broken one left at the broker.
        m_retained.insert(settings.statusTopic, settings.online);
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

// A refusal or a failed attempt counts as an answer and ends the wait early. False therefore means
// refused, failed or nothing yet; run() keeps trying in each case.
bool Client::waitFirstAnswer(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_firstAnswer; });
    return m_connected;
}

void Client::setRetained(const QString &topic, const QByteArray &payload)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // value() gives an empty array for a missing topic. Without contains(), a first empty payload
    // would pass for one already set and would not be sent.
    if (m_retained.value(topic) == payload && m_retained.contains(topic))
        return;
    m_retained.insert(topic, payload);
    // Without a connection, m_retained is enough: the next one publishes all of it.
    if (m_connected)
        m_retainedToSend.insert(topic, payload);
}

void Client::sendEvent(const QString &topic, QJsonObject body, bool round)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Event e{topic, std::move(body), round, 0, !m_connected};
    e.body.insert(QStringLiteral("seq"), ++m_seq);
    // The drops counted so far are handed to this event and the count restarts. If the event
    // carries 3 and is itself dropped, 1 + 3 = 4 go back to the count for the next round.
    if (round) {
        e.droppedCarried = m_droppedPending;
        e.body.insert(QStringLiteral("dropped"), m_droppedPending);
        m_droppedPending = 0;
    }
    m_waiting.push_back(std::move(e));
    // The limit covers m_waiting alone; up to MaxInFlight further events may be awaiting
    // acknowledgement.
    while (int(m_waiting.size()) > m_settings.queueLimit) {
        // The oldest goes; a round's count of drops goes on to the next round's event.
        m_droppedPending += 1 + m_waiting.front().droppedCarried;
        m_waiting.pop_front();
        ++m_droppedTotal;
        // Only the first drop since the last connection is reported here; the total goes into the
        // next Connected report.
        if (m_droppedAway++ == 0)
            m_reports.append({Report::Dropped, int(m_droppedTotal), {}});
    }
}

QVector<Report> Client::takeReports()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_reports, {});
}

bool Client::connected() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connected;
}

qint64 Client::lastSeq() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seq;
}

int Client::waiting() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_waiting.size() + m_inFlight.size());
}

void Client::stop(int ms)
{
    // Not joinable means never started, already joined or detached, so a second stop(), as from
    // the destructor, does nothing.
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> guard(m_lock);
    m_stopping = true;
    m_stopMs = ms;
    // Wakes run() from a retry delay. Inside mosquitto_loop it sees m_stopping on its next turn.
    m_changed.notify_all();
    // A connection being made to a host that does not answer can hold the thread: the program
    // ends without waiting for it.
    const bool ended = m_changed.wait_for(guard, std::chrono::milliseconds(ms + 2000), [this] { return m_finished; });
    guard.unlock();
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
        m_detached = true;
    }
}

// Takes no lock: the callers already hold m_lock, and locking a std::mutex twice on one thread
// would deadlock.
void Client::report(Report r)
{
    m_reports.append(std::move(r));
}

#ifdef RV42_MQTT_TLS
// Each certificate of the broker's chain as OpenSSL checked it: the first fault is kept.
int Client::onVerify(int ok, x509_store_ctx_st *store)
{
    if (ok)
        return ok;
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *c = static_cast<Client *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const int error = X509_STORE_CTX_get_error(store);
    // This runs inside libmosquitto's calls on the client's thread, so m_lock must not be held
    // around mosquitto_connect or mosquitto_loop.
    std::lock_guard<std::mutex> guard(c->m_lock);
    if (!c->m_verifyFault) {
        Report r{Report::Untrusted, error, QString::fromUtf8(X509_verify_cert_error_string(error))};
        r.names = certificateNames(X509_STORE_CTX_get0_cert(store));
        c->m_verifyFault = r;
    }
    // Zero ends the handshake, so the CONNECT packet with the credentials is not sent to a broker
    // whose certificate failed.
    return 0;
}

void Client::onTlsInfo(const ssl_st *ssl, int where, int)
{
    // OpenSSL calls this at many steps of a handshake; only its completion counts. It lets a
    // report tell a connection lost during TLS from one lost after it.
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    auto *c = static_cast<Client *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    std::lock_guard<std::mutex> guard(c->m_lock);
    c->m_tlsAgreed = true;
}
#endif

// For an attempt that ended without the broker's CONNACK. A fault kept by onVerify takes
// precedence, since rc says only that TLS failed. On a plain connection tlsAgreed is true, as
// there was nothing to agree.
void Client::failedBeforeAnswer(int rc)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Report r{Report::NoAnswer, rc, {}};
    if (m_verifyFault) {
        r = *m_verifyFault;
    } else {
        r.tlsAgreed = !m_settings.tls || m_tlsAgreed;
        // A closed connection or a failed handshake is all libmosquitto knows of it: no words of its own.
        if (rc == MOSQ_ERR_ERRNO)
            r.detail = QString::fromLocal8Bit(std::strerror(errno));
        else if (rc != MOSQ_ERR_CONN_LOST && rc != MOSQ_ERR_TLS)
            r.detail = QString::fromUtf8(mosquitto_strerror(rc));
    }
    // Kind and code are part of the key because detail may be empty, which would make different
    // failures look alike. The same failure at every retry is reported once.
    const QString key = QStringLiteral("%1 %2 %3").arg(int(r.kind)).arg(r.code).arg(r.detail);
    if (key != m_lastFailure)
        report(r);
    m_lastFailure = key;
    m_firstAnswer = true;
    m_changed.notify_all();
}

void Client::onConnect(mosquitto *m, void *self, int rc)
{
    auto *c = static_cast<Client *>(self);
    {
        std::lock_guard<std::mutex> guard(c->m_lock);
        c->m_firstAnswer = true;
        c->m_answered = true;
        if (rc != 0) {
            Report r{Report::Refused, rc, QString::fromUtf8(mosquitto_connack_string(rc))};
            if (r.detail != c->m_lastFailure)
                c->report(r);
            c->m_lastFailure = r.detail;
            c->m_changed.notify_all();
            // m_connected stays false, so run() treats the end that follows as a failed attempt
            // and lengthens its delay; m_answered keeps it from being reported a second time.
            mosquitto_disconnect(m);
            return;
        }
        c->m_connected = true;
        c->m_wasConnected = true;
        c->m_lastFailure.clear();
        // publishRetained() below sends the whole of m_retained, these changes included.
        c->m_retainedToSend.clear();
        int replayed = 0;
        for (const Event &e : c->m_waiting)
            replayed += e.replayed ? 1 : 0;
        c->report({Report::Connected, 0, {}, replayed, std::exchange(c->m_droppedAway, 0)});
        c->m_changed.notify_all();
    }
    // Called after the lock is released, because both take m_lock themselves. The retained
    // payloads, "online" among them, go before the events.
    c->publishRetained(m);
    c->publishWaiting(m);
}

void Client::onPublish(mosquitto *, void *self, int mid)
{
    auto *c = static_cast<Client *>(self);
    std::lock_guard<std::mutex> guard(c->m_lock);
    // At QoS 1 this callback means the broker has acknowledged. Retained payloads are not tracked
    // in m_inFlight, so erasing their ids does nothing.
    c->m_inFlight.erase(mid);
    if (mid == c->m_statusMid)
        c->m_statusAcked = true;
}

void Client::onDisconnect(mosquitto *, void *, int)
{
}

void Client::publishRetained(mosquitto *m)
{
    QMap<QString, QByteArray> all;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Publishing from a copy keeps callers of setRetained() from waiting on the network.
        all = m_retained;
    }
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QByteArray topic = it.key().toUtf8();
        mosquitto_publish(m, nullptr, topic.constData(), int(it.value().size()), it.value().constData(), 1, true);
    }
}

void Client::publishWaiting(mosquitto *m)
{
    for (;;) {
        Event e;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // At the in-flight limit the rest stays queued; acknowledgements make room for the
            // next call, which run() makes on each turn.
            if (!m_connected || m_waiting.empty() || int(m_inFlight.size()) >= MaxInFlight)
                return;
            e = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        QJsonObject body = e.body;
        // Added only now, since the flag can still change while the event waits.
        body.insert(QStringLiteral("replayed"), e.replayed);
        const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const QByteArray topic = e.topic.toUtf8();
        int mid = 0;
        const int rc = mosquitto_publish(m, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, false);
        std::lock_guard<std::mutex> guard(m_lock);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Not taken: it waits for the next connection, in its place.
            e.replayed = true;
            m_waiting.push_front(std::move(e));
            return;
        }
        // Recording the id after publishing is early enough: acknowledgements are handled in
        // mosquitto_loop, on this same thread.
        m_inFlight.emplace(mid, std::move(e));
    }
}

void Client::connectionEnded()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // What the broker did not acknowledge goes again, first, at the next connection.
    for (auto it = m_inFlight.rbegin(); it != m_inFlight.rend(); ++it) {
        // Going from the highest id down while pushing to the front keeps the order: 4, 5, 6 in
        // flight and 7 waiting become 4, 5, 6, 7.
        it->second.replayed = true;
        m_waiting.push_front(std::move(it->second));
    }
    // The next connection has a new mosquitto object that numbers its messages afresh, so old ids
    // must not remain.
    m_inFlight.clear();
    for (Event &e : m_waiting)
        e.replayed = true;
    // Returned events can exceed the limit: with a limit of 100, 95 waiting and 20 in flight make
    // 115, and the oldest 15 go.
    while (int(m_waiting.size()) > m_settings.queueLimit) {
        m_droppedPending += 1 + m_waiting.front().droppedCarried;
        m_waiting.pop_front();
        ++m_droppedTotal;
        ++m_droppedAway;
    }
    m_connected = false;
    m_statusMid = -1;
    m_changed.notify_all();
}

bool Client::connectOnce(mosquitto **out)
{
    // The session is clean, so the broker keeps nothing between connections; resending is up to
    // m_waiting and m_inFlight. Without a client id libmosquitto makes one up.
    mosquitto *m = mosquitto_new(m_settings.clientId.isEmpty() ? nullptr : m_settings.clientId.toUtf8().constData(), true, this);
    if (!m)
        return false;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, onConnect);
    mosquitto_publish_callback_set(m, onPublish);
    mosquitto_disconnect_callback_set(m, onDisconnect);
    const QByteArray status = m_settings.statusTopic.toUtf8();
    // The will travels in the CONNECT packet, so it must be set before connecting. The broker
    // publishes it if the connection ends without a DISCONNECT.
    mosquitto_will_set(m, status.constData(), int(m_settings.offline.size()), m_settings.offline.constData(), 1, true);
    if (m_settings.credentials)
        mosquitto_username_pw_set(m, m_settings.credentials->user.toUtf8().constData(),
                                  m_settings.credentials->password.isEmpty() ? nullptr
                                                                            : m_settings.credentials->password.toUtf8().constData());
    if (m_tls) {
        // Our context as it is: libmosquitto's defaults would put its own check in place of ours.
        mosquitto_int_option(m, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        mosquitto_void_option(m, MOSQ_OPT_SSL_CTX, m_tls);
    }
    {
        // Each attempt starts clean; a certificate fault or an answer from an earlier one would
        // misstate why this one ended.
        std::lock_guard<std::mutex> guard(m_lock);
        m_verifyFault.reset();
        m_tlsAgreed = false;
        m_answered = false;
    }
    const int rc = mosquitto_connect(m, m_settings.host.toUtf8().constData(), m_settings.port, m_settings.keepAliveSeconds);
    if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL) {
        // The broker was reached: what ended it is said as for a connection it never answered.
        mosquitto_destroy(m);
        failedBeforeAnswer(rc);
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // Taken before mosquitto_destroy, whose own calls may overwrite errno.
        const QString why = failure(rc);
        mosquitto_destroy(m);
        std::lock_guard<std::mutex> guard(m_lock);
        m_firstAnswer = true;
        // Said once while it lasts, not at every try.
        if (why != m_lastFailure)
            report({Report::CannotConnect, rc, why});
        m_lastFailure = why;
        m_changed.notify_all();
        return false;
    }
    *out = m;
    // Success means the connection is open and CONNECT is under way, not that the broker accepted;
    // onConnect decides that later.
    return true;
}

void Client::run()
{
    mosquitto *m = nullptr;
    int delayMs = 1000;
    for (;;) {
        bool stopping;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            stopping = m_stopping;
        }
        if (!m) {
            if (stopping || !connectOnce(&m)) {
                if (stopping)
                    break;
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait_for(guard, std::chrono::milliseconds(delayMs), [this] { return m_stopping; });
                // The delays run 1, 2, 4, 8, 16 and then 30 s, where 32 is capped. Stopping cuts a
                // delay short.
                delayMs = std::min(delayMs * 2, 30000);
                continue;
            }
        }
        if (stopping) {
            // What waits goes out first, then "offline", each within the time left.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stopMs);
            bool sent = false;
            while (std::chrono::steady_clock::now() < deadline) {
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    if (!m_connected)
                        break;
                    if (m_waiting.empty() && m_inFlight.empty() && !sent) {
                        // A clean disconnect makes the broker discard the will, so "offline" has
                        // to be published explicitly, and only once no event is waiting or in
                        // flight.
                        sent = true;
                        int mid = 0;
                        const QByteArray topic = m_settings.statusTopic.toUtf8();
                        if (mosquitto_publish(m, &mid, topic.constData(), int(m_settings.offline.size()), m_settings.offline.constData(), 1, true)
                            == MOSQ_ERR_SUCCESS)
                            m_statusMid = mid;
                    }
                    // Disconnecting before the acknowledgement could lose "offline"; onPublish
                    // sets the flag when m_statusMid is acknowledged.
                    if (sent && m_statusAcked)
                        break;
                }
                publishWaiting(m);
                if (mosquitto_loop(m, 50, 1) != MOSQ_ERR_SUCCESS)
                    break;
            }
            mosquitto_disconnect(m);
            mosquitto_loop(m, 50, 1);
            mosquitto_destroy(m);
            m = nullptr;
            break;
        }
        {
            QMap<QString, QByteArray> changed;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                changed = std::exchange(m_retainedToSend, {});
            }
            for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                const QByteArray topic = it.key().toUtf8();
                mosquitto_publish(m, nullptr, topic.constData(), int(it.value().size()), it.value().constData(), 1, true);
            }
        }
        publishWaiting(m);
        const int rc = mosquitto_loop(m, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            bool was;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Read before connectionEnded() clears it; the report, the delay and the back-off
                // below depend on it.
                was = m_connected;
                if (was) {
                    const QString why = failure(rc);
                    report({Report::Lost, rc, why});
                    m_lastFailure.clear();
                }
            }
            // A refusal closes the connection too (onConnect said it); any other end before the
            // broker answered is said here.
            bool answered;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                answered = m_answered;
            }
            if (!was && !answered)
                failedBeforeAnswer(rc);
            connectionEnded();
            mosquitto_destroy(m);
            m = nullptr;
            // Only a connection the broker had accepted resets the back-off, and it is retried
            // after 200 ms. A broker that keeps refusing is asked less and less often.
            if (was)
                delayMs = 1000;
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait_for(guard, std::chrono::milliseconds(was ? 200 : delayMs), [this] { return m_stopping; });
            if (!was)
                delayMs = std::min(delayMs * 2, 30000);
        }
    }
    // m_finished is set last, under the lock: stop() joins once it sees it, with nothing left for
    // the thread to do.
    std::lock_guard<std::mutex> guard(m_lock);
    m_connected = false;
    m_finished = true;
    m_changed.notify_all();
}

} // namespace plant::mqtt
