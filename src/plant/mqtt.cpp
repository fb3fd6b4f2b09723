#include "mqtt.h"

#include <QFile>
#include <QJsonDocument>

#include <mosquitto.h>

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
    static LibraryUse use;
}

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

Client::Client() = default;

Client::~Client()
{
    stop(0);
}

bool Client::start(const Settings &settings, QString *why)
{
    useLibrary();
    m_settings = settings;
    // The TLS settings tried once here, so that a CA file that cannot be used is refused at once.
    if (settings.tls) {
        mosquitto *trial = mosquitto_new(nullptr, true, nullptr);
        int rc = trial ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
        if (trial)
            rc = settings.caFile.isEmpty() ? mosquitto_int_option(trial, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                           : mosquitto_tls_set(trial, QFile::encodeName(settings.caFile).constData(), nullptr,
                                                               nullptr, nullptr, nullptr);
        if (trial)
            mosquitto_destroy(trial);
        if (rc == MOSQ_ERR_NOT_SUPPORTED) {
            // A libmosquitto built without TLS (the Windows build's).
            *why = QStringLiteral("this build has no TLS, so it cannot use mqtts:// (plain mqtt:// works)");
            return false;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            *why = QString::fromUtf8(mosquitto_strerror(rc));
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_retained.insert(settings.statusTopic, settings.online);
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

bool Client::waitFirstAnswer(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_firstAnswer; });
    return m_connected;
}

void Client::setRetained(const QString &topic, const QByteArray &payload)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_retained.value(topic) == payload && m_retained.contains(topic))
        return;
    m_retained.insert(topic, payload);
    if (m_connected)
        m_retainedToSend.insert(topic, payload);
}

void Client::sendEvent(const QString &topic, QJsonObject body, bool round)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Event e{topic, std::move(body), round, 0, !m_connected};
    e.body.insert(QStringLiteral("seq"), ++m_seq);
    if (round) {
        e.droppedCarried = m_droppedPending;
        e.body.insert(QStringLiteral("dropped"), m_droppedPending);
        m_droppedPending = 0;
    }
    m_waiting.push_back(std::move(e));
    while (int(m_waiting.size()) > m_settings.queueLimit) {
        // The oldest goes; a round's count of drops goes on to the next round's event.
        m_droppedPending += 1 + m_waiting.front().droppedCarried;
        m_waiting.pop_front();
        ++m_droppedTotal;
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
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> guard(m_lock);
    m_stopping = true;
    m_stopMs = ms;
    m_changed.notify_all();
    // A connection being made to a host that does not answer can hold the thread: the program
    // ends without waiting for it.
    const bool ended = m_changed.wait_for(guard, std::chrono::milliseconds(ms + 2000), [this] { return m_finished; });
    guard.unlock();
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
}

void Client::report(Report r)
{
    m_reports.append(std::move(r));
}

void Client::onConnect(mosquitto *m, void *self, int rc)
{
    auto *c = static_cast<Client *>(self);
    {
        std::lock_guard<std::mutex> guard(c->m_lock);
        c->m_firstAnswer = true;
        if (rc != 0) {
            Report r{Report::Refused, rc, QString::fromUtf8(mosquitto_connack_string(rc))};
            if (r.detail != c->m_lastFailure)
                c->report(r);
            c->m_lastFailure = r.detail;
            c->m_changed.notify_all();
            mosquitto_disconnect(m);
            return;
        }
        c->m_connected = true;
        c->m_wasConnected = true;
        c->m_lastFailure.clear();
        c->m_retainedToSend.clear();
        int replayed = 0;
        for (const Event &e : c->m_waiting)
            replayed += e.replayed ? 1 : 0;
        c->report({Report::Connected, 0, {}, replayed, std::exchange(c->m_droppedAway, 0)});
        c->m_changed.notify_all();
    }
    c->publishRetained(m);
    c->publishWaiting(m);
}

void Client::onPublish(mosquitto *, void *self, int mid)
{
    auto *c = static_cast<Client *>(self);
    std::lock_guard<std::mutex> guard(c->m_lock);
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
            if (!m_connected || m_waiting.empty() || int(m_inFlight.size()) >= MaxInFlight)
                return;
            e = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        QJsonObject body = e.body;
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
        m_inFlight.emplace(mid, std::move(e));
    }
}

void Client::connectionEnded()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // What the broker did not acknowledge goes again, first, at the next connection.
    for (auto it = m_inFlight.rbegin(); it != m_inFlight.rend(); ++it) {
        it->second.replayed = true;
        m_waiting.push_front(std::move(it->second));
    }
    m_inFlight.clear();
    for (Event &e : m_waiting)
        e.replayed = true;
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
    mosquitto *m = mosquitto_new(m_settings.clientId.isEmpty() ? nullptr : m_settings.clientId.toUtf8().constData(), true, this);
    if (!m)
        return false;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, onConnect);
    mosquitto_publish_callback_set(m, onPublish);
    mosquitto_disconnect_callback_set(m, onDisconnect);
    const QByteArray status = m_settings.statusTopic.toUtf8();
    mosquitto_will_set(m, status.constData(), int(m_settings.offline.size()), m_settings.offline.constData(), 1, true);
    if (m_settings.credentials)
        mosquitto_username_pw_set(m, m_settings.credentials->user.toUtf8().constData(),
                                  m_settings.credentials->password.isEmpty() ? nullptr
                                                                            : m_settings.credentials->password.toUtf8().constData());
    if (m_settings.tls) {
        if (m_settings.caFile.isEmpty())
            mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            mosquitto_tls_set(m, QFile::encodeName(m_settings.caFile).constData(), nullptr, nullptr, nullptr, nullptr);
    }
    const int rc = mosquitto_connect(m, m_settings.host.toUtf8().constData(), m_settings.port, m_settings.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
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
                        sent = true;
                        int mid = 0;
                        const QByteArray topic = m_settings.statusTopic.toUtf8();
                        if (mosquitto_publish(m, &mid, topic.constData(), int(m_settings.offline.size()), m_settings.offline.constData(), 1, true)
                            == MOSQ_ERR_SUCCESS)
                            m_statusMid = mid;
                    }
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
                was = m_connected;
                if (was) {
                    const QString why = failure(rc);
                    report({Report::Lost, rc, why});
                    m_lastFailure.clear();
                }
            }
            connectionEnded();
            mosquitto_destroy(m);
            m = nullptr;
            if (was)
                delayMs = 1000;
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait_for(guard, std::chrono::milliseconds(was ? 200 : delayMs), [this] { return m_stopping; });
            if (!was)
                delayMs = std::min(delayMs * 2, 30000);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_connected = false;
    m_finished = true;
    m_changed.notify_all();
}

} // namespace plant::mqtt
