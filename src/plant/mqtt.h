#pragma once
// The watch's MQTT client over libmosquitto, on a thread of its own that alone touches the
// connection. It keeps every retained topic and sends them all again at every connection (a
// broker without persistence forgets them when it restarts), and queues the events:
//
// - every event gets a sequence number `seq`, counting from 1;
// - while the broker cannot be reached, events wait in a queue of at most `queueLimit`; when it
//   is full the oldest is dropped and counted, and the next round's event carries the count as
//   `dropped` (a dropped round's count goes on to the one after it);
// - an event that waited, or whose acknowledgement the lost connection took with it, is sent
//   with `"replayed": true`; every other one with false. QoS 1: a consumer may see one twice.
//
// The status topic is the last will ("offline"), set "online" at each connection and "offline"
// at a clean stop. What the connection meets comes back as facts (report()), for the front end
// to word; the user name and password never leave this client.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct mosquitto;
struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

namespace plant::mqtt {

struct Credentials
{
    QString user;
    QString password;
};

// Why a credentials file was refused.
struct CredentialsFault
{
    enum Kind {
        None,
        Unreadable, // `detail`: the system's words
        TooOpen,    // group or others may read it: `mode` its permission bits
        TooLarge,
        NoUser,     // no user name on its first line
    } kind = None;
    QString detail;
    int mode = 0;
};

// The credentials file: the user name on its first line, the password on its second. On Unix
// one that its group or others may read or write is refused, as ssh refuses such a key.
std::optional<Credentials> readCredentials(const QString &path, CredentialsFault *fault);

struct Settings
{
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's CA store
    std::optional<Credentials> credentials;
    QString clientId;
    QString statusTopic;
    QByteArray online;  // the status's payloads
    QByteArray offline;
    int keepAliveSeconds = 30;
    int queueLimit = 1000;
};

// What the connection met, in the order it happened.
struct Report
{
    enum Kind {
        Connected,
        Refused,        // the broker refused the connection: `code` the CONNACK code (4, 5: the user name or password)
        CannotConnect,  // no connection: `detail` libmosquitto's words
        Lost,           // the connection went away: `detail` why
        Dropped,        // the queue was full: `code` events dropped so far in all
        Untrusted,      // mqtts: the broker's certificate was not accepted: `code` OpenSSL's verify error,
                        // `detail` its words, `names` the names and addresses the certificate is for
        NoAnswer,       // the connection ended before the broker answered: `detail` why, if more is known
                        // than that it closed; `tlsAgreed`
                        // false when TLS was asked for and its handshake never ended
    } kind;
    int code = 0;
    QString detail;
    int replayed = 0; // Connected: the events that waited, sent now
    int dropped = 0;  // Connected: the events dropped while the broker could not be reached
    QStringList names = {};
    bool tlsAgreed = false;

    // Untrusted: the certificate is for another host than the one connected to.
    bool nameMismatch() const;
    // Untrusted: no CA that is trusted signed the certificate.
    bool unknownIssuer() const;
};

class Client
{
public:
    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Starts connecting, and keeps at it, a second, then longer, apart. False when libmosquitto
    // takes none of the settings (`why`: its words).
    bool start(const Settings &settings, QString *why);
    // Waits up to `ms` for the first connection's answer: whether one was made (a refusal or a
    // failure is in report()).
    bool waitFirstAnswer(int ms);

    // A retained topic's payload: sent now when connected, and again at every connection.
    void setRetained(const QString &topic, const QByteArray &payload);
    // An event (QoS 1, not retained). A round's takes the count of the events dropped since.
    void sendEvent(const QString &topic, QJsonObject body, bool round = false);

    // What happened since the last call.
    QVector<Report> takeReports();
    bool connected() const;
    qint64 lastSeq() const;
    int waiting() const;

    // Sends what waits and "offline" on the status topic, within `ms`, and disconnects cleanly.
    void stop(int ms = 5000);

private:
    struct Event
    {
        QString topic;
        QJsonObject body;
        bool round = false;
        int droppedCarried = 0;
        bool replayed = false;
    };

    void run();
    void report(Report r);
    bool connectOnce(mosquitto **m);
    void publishRetained(mosquitto *m);
    void publishWaiting(mosquitto *m);
    void connectionEnded();
    // What ended a connection that the broker never answered, said once while it lasts.
    void failedBeforeAnswer(int rc);
    static int onVerify(int ok, x509_store_ctx_st *store);
    static void onTlsInfo(const ssl_st *ssl, int where, int ret);
    static void onConnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onDisconnect(mosquitto *, void *self, int rc);

    Settings m_settings;
    ssl_ctx_st *m_tls = nullptr; // mqtts: every connection's context
    bool m_detached = false;     // the thread was left to end alone: it may still use m_tls
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_thread;
    bool m_stopping = false;
    int m_stopMs = 5000;
    bool m_connected = false;
    bool m_firstAnswer = false;
    bool m_retainedDirty = false;
    bool m_wasConnected = false;
    QString m_lastFailure;
    QMap<QString, QByteArray> m_retained;
    QMap<QString, QByteArray> m_retainedToSend; // changed while connected
    std::deque<Event> m_waiting;
    std::map<int, Event> m_inFlight; // by message id, until the broker acknowledges it
    int m_statusMid = -1;
    bool m_statusAcked = false;
    qint64 m_seq = 0;
    int m_droppedPending = 0; // for the next round's event
    qint64 m_droppedTotal = 0;
    int m_droppedAway = 0;    // since the last connection
    bool m_finished = false;
    QVector<Report> m_reports;
    // The connection being made: the first fault its certificate's check met, whether its TLS
    // handshake ended, and whether the broker answered it.
    std::optional<Report> m_verifyFault;
    bool m_tlsAgreed = false;
    bool m_answered = false; // the broker answered the connection (CONNACK)
};

} // namespace plant::mqtt
