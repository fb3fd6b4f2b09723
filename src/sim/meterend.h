#pragma once
// A digital multimeter on the simulated module's output, as a test bench has one for the
// reference: a SCPI instrument on a TCP socket, as LAN instruments serve it. Clients (several
// at once) send commands one a line, ending in "\n" (a "\r" before it is taken too); each query
// is answered with one line:
//
//   *IDN?                  "RV42-SIM,DMM,0,1.1.0"
//   MEAS:VOLT:DC?          the output's signal with a full scale of 10 V, in volts
//   MEAS:CURR:DC?          the same with a full scale of 20 mA, in amperes (20 mA: 0.02)
//   *RST, *CLS             taken, not answered
//
// Keywords in their short or long form (MEASure:VOLTage:DC?, ":DC" may be left out), in any
// case; parameters after the header (range, resolution) are taken and have no effect. Numbers
// come in SCPI's scientific form, "+5.00000000E+00". A command the meter does not know gets no
// answer at all, as many meters do (unknownCommand() reports it). The meter measures exactly:
// it is the reference.
//
// Its probe is on one output of the first module on the line: a fixed one, or the one a write
// reached last (the operator moves the probe to the output under test), out1 at first. On a
// line with no module it reads 0.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace sim {

class Simulator;

class Meter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxClients = 16;
    static constexpr qsizetype kMaxLine = 256; // a longer line is no command, and is skipped
    static constexpr const char *kIdentity = "RV42-SIM,DMM,0,1.1.0";

    // How a faulty meter answers its measurements (*IDN? is answered as ever):
    enum class Fault {
        None,
        Garbage,    // a line that is no number
        Silent,     // nothing, as a meter that hangs
        CloseAfter, // answers closeAfter queries, then at the next one closes every connection
                    // without answering it, and takes no more (the meter goes away)
    };
    struct Options
    {
        std::optional<int> output; // 0 out1, 1 out2; none: the output written last
        Fault fault = Fault::None;
        int closeAfter = 0;
    };

    explicit Meter(Simulator &line, QObject *parent = nullptr);
    ~Meter() override;

    void setOptions(const Options &options) { m_options = options; }
    const Options &options() const { return m_options; }

    // Listens at host:port (port 0: a free one; address() tells which, host:port, an IPv6 host
    // in brackets). False, with errorString(), when it cannot.
    bool start(const QString &host, quint16 port);
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

    // The answer to one command line (without its end), none for a command or an unknown
    // line; the Garbage and Silent faults apply, CloseAfter does not (it is the connection's).
    std::optional<QByteArray> reply(const QByteArray &command);
    // The output the probe is on now.
    int measuredOutput() const;
    // A number as SCPI writes it: "+5.00000000E+00".
    static QByteArray scientific(double value);

signals:
    // Every command line taken, every answer sent (without its end), every line the meter did
    // not know, and why it went away or refused a client.
    void commandReceived(const QByteArray &command);
    void answerSent(const QByteArray &answer);
    void unknownCommand(const QByteArray &command);
    void closed(const QString &why);

private:
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QByteArray buffer; // the start of a line whose end has not come
        bool overlong = false;
    };
    enum class Kind { Unknown, Command, Identify, Volts, Amps };
    static Kind kindOf(const QByteArray &command);
    void takeClients();
    void readFrom(QTcpSocket *socket);
    void take(Connection &c, const QByteArray &line);
    void drop(QTcpSocket *socket);
    void goAway();

    Simulator &m_line; // outlives the meter
    Options m_options;
    QTcpServer *m_server = nullptr;
    QString m_address;
    QString m_error;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_answered = 0; // queries answered, for Fault::CloseAfter
};

} // namespace sim
