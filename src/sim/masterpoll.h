#pragma once
// A second master on the simulated line, as a SCADA system polls the stations: it reads the
// same registers of each station in turn, one request at a time, at a set period; it waits for
// each reply or a time-out, and starts a request only after 3.5 characters of silence on the
// line. It can write a setting once, or again and again, between its polls. It talks through
// Simulator::masterRequest(), so its frames share the line with the client's and collide with
// them when both talk at once.

#include "simulator.h"

#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <optional>

namespace sim {

class MasterPoll : public QObject
{
    Q_OBJECT
public:
    struct Write
    {
        quint8 station = 1;
        quint16 reg = 0;
        quint16 value = 0;
        int polls = 1;      // after this many polls...
        bool every = false; // ...once, or every this many
    };
    struct Options
    {
        QVector<quint8> stations;
        quint8 function = 0x03; // 03 or 04, or 10: a write of COUNT zero registers
        quint16 start = 0;
        quint16 count = 1;
        int periodMs = 100; // from the start of one request to the start of the next; 0: back to back
        int timeoutMs = 500;
        std::optional<Write> write;
        // Share 0..1 of the requests after a reply that go out only 1.5 characters after it,
        // not after the period and 3.5 characters of silence.
        double shortGap = 0;
        quint32 seed = 1;
    };

    // "1,5:03:0x0000:8@100ms": stations, function (03 or 04, or 10: a write of COUNT zero
    // registers), first register, count, period (ms, or s: "1s"; 0: each request after the
    // silence that ends the reply before it). Nothing, with why in `error`, for text that is not that.
    static std::optional<Options> parsePoll(const QString &text, QString *error);
    // "5:0x0100:2@after=10" or "5:0x0100:2@every=10": a 06 write of the value to the station's
    // register after 10 polls, or after every 10.
    static std::optional<Write> parseWrite(const QString &text, QString *error);

    MasterPoll(Simulator &line, const Options &options, QObject *parent = nullptr);
    void start();
    void stop();
    int polls() const { return m_polls; }

signals:
    // A request put on the line; `request` is the line's number for it (0: it met other bytes).
    void sent(const QByteArray &frame, quint64 request);
    void timedOut(quint8 station);
    // The next request goes out too soon after the reply before it (Options::shortGap).
    void shortGap();

private:
    void trySend();
    void replied(quint64 request, const QByteArray &frame);
    void finished();

    Simulator &m_line;
    Options m_options;
    QRandomGenerator m_random;
    QTimer m_send;
    QTimer m_timeout;
    qint64 m_nextAtNs = 0;
    quint64 m_waiting = 0;
    bool m_busy = false; // a request out, its reply or time-out not yet come
    bool m_soon = false; // the next request keeps only 1.5 characters of silence
    int m_next = 0;      // the station polled next
    quint8 m_station = 0; // the one the request out went to
    int m_polls = 0;
    bool m_writeDone = false;
    bool m_writeDue = false;
};

} // namespace sim
